// What an update needs to start itself again elevated: the token's elevation, a start with the
// verb runas, a wait that keeps the thread's messages answered, and a named object by which
// the run that waits marks itself for the run that it started.
#pragma once
#include "CString.h"

// Whether the process runs elevated; TRUE where the system cannot tell, since it then has no
// elevation to ask for.
BOOL IsProcessElevated();
// Whether the process's token is an elevated one with a limited token of the same user linked
// to it, as UAC gives an administrator: FALSE with UAC off or for the built-in Administrator.
BOOL HasLinkedToken();
// Whether a walk's system error means access denied.
BOOL IsAccessDenied(DWORD dwError);

// Creates the named object and holds it until ReleaseMark; null when it could not be made.
HANDLE HoldMark(const char* pszName);
void ReleaseMark(HANDLE hMark);
// Whether some process holds the named object, also one that this process may not open.
BOOL MarkHeld(const char* pszName);
// Creates the named object only where no process holds it yet; null when one does (or when it
// could not be made), so that of two runs only one gets it.
HANDLE ClaimMark(const char* pszName);

// Starts this program again with the verb runas and these parameters, and waits for it to end
// while this thread's messages are answered. hwndOwner, a visible window in front, owns the
// prompt; it is hidden while the new process shows a window. 0 with its exit code in
// *pdwExitCode when it started, else the system's error (ERROR_CANCELLED: the prompt was
// refused).
DWORD RunElevated(const char* pszParameters, HWND hwndOwner, DWORD* pdwExitCode);

// Starts a command line with the token of the user's desktop (the shell's process as its
// parent), else with the limited token linked to this one, never with this process's own
// elevated token. 0 when started, else the system's error.
DWORD StartAtUserLevel(const char* pszCommandLine);
