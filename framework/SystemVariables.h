// Environment references expanded with the system's own variables: never the process's,
// which a user's HKCU\Environment can override, so that an elevated run and the user's run
// read one installation folder alike.
#pragma once
#include "CString.h"

// pszText with each %NAME% that the system defines replaced by its value, into strOut.
// 0 on success; ERROR_INSUFFICIENT_BUFFER when the result would not fit cbLimit bytes with
// its terminator; another error when the system's variables cannot be had.
DWORD ExpandSystemVariables(const char* pszText, DWORD cbLimit, CString& strOut);

// 64-bit Windows's own Program Files and Common Files folders, which a 32-bit program is never
// given as its known folders.
enum NativeFolder { kNativeProgramFiles, kNativeCommonFiles };
// The folder from the value from which the system sets ProgramW6432 (CommonProgramW6432):
// ProgramW6432Dir (CommonW6432Dir) under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion in the
// 64-bit view. Empty where there is none (32-bit Windows, Wine) or it names no absolute folder.
CString NativeProgramFolder(NativeFolder folder);
