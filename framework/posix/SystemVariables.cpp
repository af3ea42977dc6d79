#include "SystemVariables.h"

#include <strings.h>

#include <cstring>

#include <string>

#include "StandIns.h"

// The stand-in's system variables, never the process's environment; as Windows expands,
// a reference to a name that is not defined stays as it is.
DWORD ExpandSystemVariables(const char* pszText, DWORD cbLimit, CString& strOut) {
    strOut.Empty();
    const StandIns& s = TheStandIns();
    if (s.dwSystemVariablesError) return s.dwSystemVariablesError;
    std::string out;
    for (const char* p = pszText; *p;) {
        const char* pEnd = *p == '%' ? strchr(p + 1, '%') : nullptr;
        const std::string* pValue = nullptr;
        for (const auto& variable : s.systemVariables)
            if (pEnd && variable.first.size() == (size_t)(pEnd - p - 1) &&
                strncasecmp(variable.first.c_str(), p + 1, variable.first.size()) == 0)
                pValue = &variable.second;
        if (pValue) {
            out += *pValue;
            p = pEnd + 1;
        } else {
            out += *p++;
        }
    }
    if (out.size() + 1 > cbLimit) return ERROR_INSUFFICIENT_BUFFER;
    strOut = out.c_str();
    return 0;
}
