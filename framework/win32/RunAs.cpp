#include "RunAs.h"

#include "Log.h"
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
struct ShownWindow {
    DWORD dwProcessId;
    bool bFound;
};

BOOL CALLBACK FindShown(HWND hwnd, LPARAM lParam) {
    ShownWindow* p = reinterpret_cast<ShownWindow*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hwnd, &dwProcessId);
    p->bFound = dwProcessId == p->dwProcessId && IsWindowVisible(hwnd);
    return !p->bFound;
}

// Whether the process shows a top-level window.
bool ShowsWindow(DWORD dwProcessId) {
    ShownWindow shown = {dwProcessId, false};
    EnumWindows(FindShown, reinterpret_cast<LPARAM>(&shown));
    return shown.bFound;
}

// How often the wait looks whether the process shows a window of its own.
const DWORD kLookMs = 100;

// The process's exit code once it has ended; STILL_ACTIVE when the wait failed. The owner
// window is hidden while the process shows one of its own, so that one shows at a time.
DWORD WaitAnswering(HANDLE hProcess, HWND hwndOwner) {
    DWORD dwProcessId = GetProcessId(hProcess);
    bool bHidden = false;
    DWORD dwWait;
    while ((dwWait = MsgWaitForMultipleObjects(1, &hProcess, FALSE, kLookMs, QS_ALLINPUT)) != WAIT_OBJECT_0 &&
           dwWait != WAIT_FAILED) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        bool bHide = hwndOwner && dwProcessId && ShowsWindow(dwProcessId);
        if (bHide != bHidden) ShowWindow(hwndOwner, bHide ? SW_HIDE : SW_SHOWNA);
        bHidden = bHide;
    }
    DWORD dwExit;
    if (!GetExitCodeProcess(hProcess, &dwExit)) dwExit = STILL_ACTIVE;
    CloseHandle(hProcess);
    return dwExit;
}
}  // namespace

DWORD RunElevated(const char* pszParameters, HWND hwndOwner, DWORD* pdwExitCode) {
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
    // The prompt comes in front of its owner; without a foreground owner it may only flash
    // in the taskbar.
    info.hwnd = hwndOwner;
    LogLine("elevation prompt owned by window %d", (int)(INT_PTR)hwndOwner);
    info.lpVerb = L"runas";
    info.lpFile = module.Get();
    info.lpParameters = parameters.Get();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    if (!info.hProcess) return ERROR_INVALID_HANDLE;  // started nothing that can be waited for
    // The relaunch's boxes and window may then come to the front, as the user expects.
    AllowSetForegroundWindow(GetProcessId(info.hProcess));
    *pdwExitCode = WaitAnswering(info.hProcess, hwndOwner);
    return 0;
}
