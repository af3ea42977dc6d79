// Environment references expanded with the system's own variables: never the process's,
// which a user's HKCU\Environment can override, so that an elevated run and the user's run
// read one installation folder alike.
#pragma once
#include "CString.h"

// pszText with each %NAME% that the system defines replaced by its value, into strOut.
// 0 on success; ERROR_INSUFFICIENT_BUFFER when the result would not fit cbLimit bytes with
// its terminator; another error when the system's variables cannot be had.
DWORD ExpandSystemVariables(const char* pszText, DWORD cbLimit, CString& strOut);
