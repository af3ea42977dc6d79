// A drive letter belongs to the logon session that made it: an elevated process runs in
// another one, where a subst or network drive of the user's is missing.
#pragma once
#include "WidePath.h"

// WNetGetUniversalNameW's shape, so that a test can stand in for a network drive.
typedef DWORD(WINAPI* UniversalNameCall)(LPCWSTR, DWORD, LPVOID, LPDWORD);

// pszPath as another logon session of the same user can reach it: a subst drive's letter
// replaced by the folder that it stands for, a network drive's path by its UNC path; any other
// path as it is. pfnUniversal null: mpr.dll's own, loaded from the system folder. FALSE when
// out of memory.
BOOL ReachablePath(const wchar_t* pszPath, WideText& out, UniversalNameCall pfnUniversal = nullptr);
