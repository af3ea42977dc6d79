// Which programs hold files open, as the system's Restart Manager tells it: for a box that
// asks the user to close them.
#pragma once
#include "CString.h"

// Whether a file operation's system error means that another program has the file open.
BOOL IsFileInUse(DWORD dwError);

// The programs that hold any of the files (absolute paths), each once, in the system's order,
// as "ORVEX Viewer (orvex.exe), Notepad (notepad.exe)"; empty when the system names none.
CString FileHolderNames(const char* const* ppszPaths, int nPaths);

// One entry of that list: "<application> (<program file>)", either alone when the other is
// not known or both are the same.
CString HolderName(const char* pszApplication, const char* pszProgram);
