// Stands in for the launcher's first run of an update that asks for elevation, so that the
// tests' consent step and the attacks on a first run can be shown without the launcher.
//   firstrun.exe <mark>             holds the named object <mark>, shows the box "First run" /
//                                   "ready" (its first window, which the driver's hooks reach),
//                                   starts itself with runas as "relaunch <its id> <mark>", shows
//                                   "First run" / "waiting", waits for that relaunch and ends
//                                   with its exit status (255 when runas failed)
//   firstrun.exe relaunch <id> <mark>   waits (30 s at most) for the event "<mark>.end", then
//                                   ends with what it runs as: 16 x its token's elevation type
//                                   + 4 x that of its linked token + 1 when process <id> is
//                                   its parent (2, 3 and the parent: 45)
#include <windows.h>
#include <shellapi.h>

#include "OwnToken.h"

namespace {
DWORD WhatItRunsAs(DWORD dwFirstRun) {
    OwnTokenTypes t = OwnTokens();
    return (DWORD)(16 * t.type + 4 * t.linked) + (dwFirstRun && ParentId() == dwFirstRun ? 1 : 0);
}

int Relaunch(const wchar_t* pszFirstRun, const wchar_t* pszMark) {
    wchar_t szEnd[300];
    lstrcpynW(szEnd, pszMark, 290);
    lstrcatW(szEnd, L".end");
    HANDLE hEnd = CreateEventW(nullptr, TRUE, FALSE, szEnd);
    if (!hEnd) return 254;
    WaitForSingleObject(hEnd, 30000);
    DWORD dwFirstRun = 0;
    for (const wchar_t* p = pszFirstRun; *p >= L'0' && *p <= L'9'; p++) dwFirstRun = dwFirstRun * 10 + (*p - L'0');
    return (int)WhatItRunsAs(dwFirstRun);
}

int FirstRun(const wchar_t* pszMark) {
    HANDLE hMark = CreateMutexW(nullptr, FALSE, pszMark);
    if (!hMark) return 253;
    MessageBoxW(nullptr, L"ready", L"First run", MB_OK | MB_SETFOREGROUND);
    wchar_t szSelf[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, szSelf, MAX_PATH)) return 252;
    wchar_t szParameters[400];
    wsprintfW(szParameters, L"relaunch %lu \"%s\"", GetCurrentProcessId(), pszMark);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = szSelf;
    info.lpParameters = szParameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) return 255;
    MessageBoxW(nullptr, L"waiting", L"First run", MB_OK | MB_SETFOREGROUND);
    WaitForSingleObject(info.hProcess, 60000);
    DWORD dwExit = 255;
    GetExitCodeProcess(info.hProcess, &dwExit);
    return (int)dwExit;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 250;
    if (argc == 4 && lstrcmpW(argv[1], L"relaunch") == 0) return Relaunch(argv[2], argv[3]);
    if (argc == 2) return FirstRun(argv[1]);
    return 251;
}
