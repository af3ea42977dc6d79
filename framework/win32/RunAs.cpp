#include "RunAs.h"

#include "WidePath.h"

BOOL IsProcessElevated() {
    HANDLE hToken;
    if (!OpenProcessToken(reinterpret_cast<HANDLE>(-1) /* this process */, TOKEN_QUERY, &hToken)) return TRUE;
    TOKEN_ELEVATION elevation;
    DWORD cb;
    // Systems before Vista have no such class: nothing to ask for there.
    BOOL bKnown = GetTokenInformation(hToken, TokenElevation, &elevation, sizeof elevation, &cb);
    CloseHandle(hToken);
    return !bKnown || elevation.TokenIsElevated;
}

BOOL IsAccessDenied(DWORD dwError) { return dwError == ERROR_ACCESS_DENIED; }

HANDLE HoldMark(const char* pszName) { return CreateMutexA(nullptr, FALSE, pszName); }

void ReleaseMark(HANDLE hMark) { CloseHandle(hMark); }

BOOL MarkHeld(const char* pszName) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
    if (h) CloseHandle(h);
    // Denied: it exists, made by the same session under another account's token.
    return h || GetLastError() == ERROR_ACCESS_DENIED;
}

namespace {
// The process's exit code once it has ended; STILL_ACTIVE when the wait failed.
DWORD WaitAnswering(HANDLE hProcess) {
    while (MsgWaitForMultipleObjects(1, &hProcess, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DWORD dwExit;
    if (!GetExitCodeProcess(hProcess, &dwExit)) dwExit = STILL_ACTIVE;
    CloseHandle(hProcess);
    return dwExit;
}
}  // namespace

DWORD RunElevated(const char* pszParameters, DWORD* pdwExitCode) {
    WideText module;
    WideText parameters;
    const DWORD cchModule = 32768;
    if (!module.Reserve(cchModule)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD n = GetModuleFileNameW(nullptr, module.Get(), cchModule);
    if (n == 0 || n >= cchModule) return n ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
    if (!WidenText(pszParameters, parameters)) return ERROR_NO_UNICODE_TRANSLATION;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No box of the shell's own: a failure is reported by the update's.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = module.Get();
    info.lpParameters = parameters.Get();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    if (!info.hProcess) return ERROR_INVALID_HANDLE;  // started nothing that can be waited for
    *pdwExitCode = WaitAnswering(info.hProcess);
    return 0;
}
