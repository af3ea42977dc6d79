#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StandIns.h"

// The native build keeps the log's lines in the stand-in, without the time, for tests to read.
void LogOpen() {
    StandIns& s = TheStandIns();
    s.opens.push_back(s.bActingAsUser ? "user:log" : "self:log");
}

void LogClose() {}

BOOL SysLogActive() { return TRUE; }

// Its texts are UTF-8 already.
CString SysLogText(const CString& strText) { return strText; }

void SysLogWrite(const CString& strLine) { TheStandIns().log.push_back((const char*)strLine); }

CString SysErrorText(DWORD dwError) { return CString(strerror((int)dwError)); }

CString SysRunFacts() {
    CString str;
    str.Format("process %d on the native stand-in", (int)getpid());
    return str;
}

DWORD LastSystemError() { return (DWORD)errno; }

void SetLastSystemError(DWORD dwError) { errno = (int)dwError; }
