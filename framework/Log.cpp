#include "Log.h"

#include <cstdarg>

namespace {
// The names, paths, command lines and system messages in a line with their control characters
// as \xNN, so that none can end the line or start one of its own; the log's own texts have none.
CString Escaped(const CString& strText) {
    static const char kHex[] = "0123456789ABCDEF";
    CString strLine;
    for (const char* p = strText; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool bControl = c < 0x20 || c == 0x7F;
        char sz[5] = {'\\', 'x', kHex[c >> 4], bControl ? kHex[c & 15] : *p, 0};
        strLine += bControl ? sz : sz + 3;
    }
    return strLine;
}
}  // namespace

void LogLine(const char* pszFormat, ...) {
    if (!SysLogActive()) return;
    va_list args;
    va_start(args, pszFormat);
    CString strText;
    strText.FormatV(pszFormat, args);
    va_end(args);
    SysLogWrite(Escaped(strText));
}

void LogFailure(const char* pszOperation, const char* pszPath, DWORD dwError) {
    if (!SysLogActive()) return;
    CString strText = SysErrorText(dwError);
    LogLine("%s failed: %s: error %d%s%s", pszOperation, pszPath, (int)dwError, strText.IsEmpty() ? "" : ": ",
            (const char*)strText);
}

void LogRefusal(const char* pszOperation, const char* pszPath, const char* pszWhy) {
    LogLine("%s failed: %s: %s", pszOperation, pszPath, pszWhy);
}

void LogAnswer(const char* pszQuestion, int nAnswer) {
    LogLine("%s %s", pszQuestion, nAnswer == IDYES ? "Yes" : nAnswer == IDNO ? "No" : "none, no box could be shown");
}
