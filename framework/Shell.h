// The shell calls of launch mode that go through the wide API.
#pragma once
#include "WinApi.h"

// Opens pszFile with the "open" verb of the file type that its extension names (no extension:
// as the shell decides), with no owner window, parameters or folder. Given the type, the shell
// neither looks into the file nor resolves its name: a data file that holds a program is not
// run, and "%VAR%" in a name stays as it is. The answer as ShellExecuteA gives it: above 32
// when the shell has begun to open the file.
HINSTANCE OpenByType(const char* pszFile);
