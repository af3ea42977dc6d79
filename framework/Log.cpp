#include "Log.h"

#include <cstdarg>

void LogLine(const char* pszFormat, ...) {
    if (!SysLogActive()) return;
    va_list args;
    va_start(args, pszFormat);
    CString strText;
    strText.FormatV(pszFormat, args);
    va_end(args);
    SysLogWrite(strText);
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
