#include "CString.h"
#include "Texts.h"

// The native build has no resources: the same texts, by the same ids, from the header.
CString LoadText(UINT nID) {
#define ORVEX_TEXT_CASE(id, text) \
    case id:                      \
        return CString(text);
    switch (nID) { ORVEX_TEXTS(ORVEX_TEXT_CASE) }
#undef ORVEX_TEXT_CASE
    return CString();
}
