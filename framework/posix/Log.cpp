#include "Log.h"

#include <cerrno>
#include <cstring>

#include "StandIns.h"

// The native build keeps the log's lines in the stand-in, without the time, for tests to read.
void LogOpen() {}

void LogClose() {}

BOOL SysLogActive() { return TRUE; }

void SysLogWrite(const CString& strText) { TheStandIns().log.push_back((const char*)strText); }

CString SysErrorText(DWORD dwError) { return CString(strerror((int)dwError)); }

DWORD LastSystemError() { return (DWORD)errno; }
