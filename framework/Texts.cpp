#include <cstdarg>

#include "CString.h"

CString FormatText(UINT nID, ...) {
    CString strFormat = LoadText(nID);
    CString strText;
    va_list args;
    va_start(args, nID);
    strText.FormatV(strFormat, args);
    va_end(args);
    return strText;
}
