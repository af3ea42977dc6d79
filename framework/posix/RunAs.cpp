#include "RunAs.h"

#include <cerrno>

#include "StandIns.h"

// Stand-ins: the tests say what the token is, which marks exist and what runas does.

BOOL IsProcessElevated() { return TheStandIns().bElevated; }

BOOL HasLinkedToken() { return TheStandIns().bLinkedToken; }

BOOL IsAccessDenied(DWORD dwError) { return dwError == EACCES || dwError == EPERM; }

HANDLE HoldMark(const char* pszName) {
    StandIns& s = TheStandIns();
    s.calls.push_back(std::string("mark-hold:") + pszName);
    auto it = s.marks.insert(pszName).first;
    return const_cast<std::string*>(&*it);
}

void ReleaseMark(HANDLE hMark) {
    StandIns& s = TheStandIns();
    std::string name = *static_cast<std::string*>(hMark);
    if (!s.claimed.erase(name)) s.calls.push_back("mark-release:" + name);
    s.marks.erase(name);
}

HANDLE ClaimMark(const char* pszName, DWORD* pdwError) {
    StandIns& s = TheStandIns();
    *pdwError = 0;
    if (s.marks.count(pszName)) {
        s.calls.push_back(std::string("mark-taken:") + pszName);
        return nullptr;
    }
    auto refused = s.refusedMarks.find(pszName);
    if (refused != s.refusedMarks.end()) {
        s.calls.push_back(std::string("mark-refused:") + pszName);
        *pdwError = (DWORD)refused->second;
        return nullptr;
    }
    s.claimed.insert(pszName);
    auto it = s.marks.insert(pszName).first;
    return const_cast<std::string*>(&*it);
}

BOOL MarkHeld(const char* pszName) {
    const StandIns& s = TheStandIns();
    auto refused = s.refusedMarks.find(pszName);
    return s.marks.count(pszName) > 0 || (refused != s.refusedMarks.end() && refused->second == EACCES);
}

DWORD RunElevated(const char* pszParameters, HWND hwndOwner, DWORD* pdwExitCode) {
    StandIns& s = TheStandIns();
    s.runasOwners.push_back(hwndOwner);
    s.calls.push_back(std::string("runas:") + pszParameters);
    DWORD dwError = s.startElevated ? s.startElevated(pszParameters) : (DWORD)ERROR_CANCELLED;
    if (dwError) return dwError;
    s.calls.push_back("wait:" + std::to_string(s.dwElevatedExitCode));
    *pdwExitCode = s.dwElevatedExitCode;
    return 0;
}

void NoteOwnImage() {}

ParentFacts LookAtParent() { return TheStandIns().parent; }

BOOL ParentRunning() {
    StandIns& s = TheStandIns();
    return s.parentRunning ? s.parentRunning() : s.parent.bOpened && s.parent.bRunning;
}

BOOL ActAsUser() {
    StandIns& s = TheStandIns();
    if (!s.parent.bToken) return FALSE;
    s.bActingAsUser = TRUE;
    s.nUserStretches++;
    return TRUE;
}

void ActAsSelf() { TheStandIns().bActingAsUser = FALSE; }

DWORD RestartThroughShell(const char* pszParameters, DWORD* pdwExitCode) {
    StandIns& s = TheStandIns();
    s.calls.push_back(std::string("restart:") + pszParameters);
    DWORD dwError = s.restartThroughShell ? s.restartThroughShell(pszParameters) : (DWORD)ERROR_NOT_FOUND;
    if (!dwError) *pdwExitCode = s.dwRestartExitCode;
    return dwError;
}
