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
// Creates the named object only where no process holds it yet, so that of two runs only one
// gets it; null when it was not made: *pdwError is then 0 when some process holds it, else the
// system's error (access denied: one made under an account that this process may not open).
HANDLE ClaimMark(const char* pszName, DWORD* pdwError);

// Notes which file this program's image is, as its name gives it at the start: RunElevated
// starts that file or none. Once a process; later calls change nothing.
void NoteOwnImage();

// Starts this program again with the verb runas and these parameters, and waits for it to end
// while this thread's messages are answered. The program is this process's own image file:
// held open, sharing reading alone, from before the prompt until the new process exists, and
// named by that handle's final path; a file that another has put under its name since
// NoteOwnImage is refused (ERROR_FILE_INVALID), and nothing is started. hwndOwner, a visible window in front, owns the
// prompt; it is hidden while the new process shows a window. 0 with its exit code in
// *pdwExitCode when it started, else the system's error (ERROR_CANCELLED: the prompt was
// refused).
DWORD RunElevated(const char* pszParameters, HWND hwndOwner, DWORD* pdwExitCode);

// What the system says of the process that started this one, found by its process id, never
// by anything that the user's side could set: whether it could be opened (also with
// SeDebugPrivilege, for another account's process), whether its image is this program's own
// file, whether it started before this process and still runs, and whether its token could be
// taken as an impersonation token. The handles stay open in the platform's half for the rest
// of the run, and later calls give the first answer; dwError is the system's error of the
// first step that failed.
struct ParentFacts {
    BOOL bOpened;
    BOOL bSameImage;
    BOOL bStartedBefore;
    BOOL bRunning;
    BOOL bToken;
    BOOL bOtherAccount;  // its token's user is not this process's (a password typed at the prompt)
    DWORD dwError;
};
ParentFacts LookAtParent();
// Whether the parent looked at still runs.
BOOL ParentRunning();

// The thread acts with the parent's token, taken by LookAtParent, until ActAsSelf; FALSE, with
// nothing changed, when no token was taken. UserSide.h holds the scope that pairs the two.
BOOL ActAsUser();
void ActAsSelf();

// Starts this program again with these parameters at the desktop's level, through the
// desktop's own shell, when that shell runs as this process's user, and waits for that run to
// end: 0 with its exit code in *pdwExitCode, else the system's error (ERROR_NOT_FOUND: no
// shell of this user to ask).
DWORD RestartThroughShell(const char* pszParameters, DWORD* pdwExitCode);
