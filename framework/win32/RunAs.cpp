#include "RunAs.h"

#include "Log.h"
#include "ReachablePath.h"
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

BOOL HasLinkedToken() {
    HANDLE hToken;
    if (!OpenProcessToken(reinterpret_cast<HANDLE>(-1), TOKEN_QUERY, &hToken)) return FALSE;
    TOKEN_ELEVATION_TYPE eType = TokenElevationTypeDefault;
    DWORD cb;
    BOOL bKnown = GetTokenInformation(hToken, TokenElevationType, &eType, sizeof eType, &cb);
    CloseHandle(hToken);
    return bKnown && eType == TokenElevationTypeFull;
}

BOOL IsAccessDenied(DWORD dwError) { return dwError == ERROR_ACCESS_DENIED; }

HANDLE HoldMark(const char* pszName) { return CreateMutexA(nullptr, FALSE, pszName); }

void ReleaseMark(HANDLE hMark) { CloseHandle(hMark); }

HANDLE ClaimMark(const char* pszName) {
    HANDLE h = CreateMutexA(nullptr, FALSE, pszName);
    // Denied: it exists, made under another account's token.
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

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
    // The elevated run has a logon session of its own, without the user's subst and network drives.
    WideText reachable;
    if (!ReachablePath(module.Get(), reachable)) return ERROR_NOT_ENOUGH_MEMORY;
    int cbProgram = NarrowInto(reachable.Get(), -1, nullptr, 0);
    CString strProgram;
    if (cbProgram > 0) strProgram.Preallocate(cbProgram);
    if (cbProgram > 0 && NarrowInto(reachable.Get(), -1, strProgram.GetBuffer(), cbProgram) > 0)
        LogLine("relaunch program: %s", (const char*)strProgram);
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
    info.lpFile = reachable.Get();
    info.lpParameters = parameters.Get();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    if (!info.hProcess) return ERROR_INVALID_HANDLE;  // started nothing that can be waited for
    // The relaunch's boxes and window may then come to the front, as the user expects.
    AllowSetForegroundWindow(GetProcessId(info.hProcess));
    *pdwExitCode = WaitAnswering(info.hProcess, hwndOwner);
    return 0;
}

namespace {
// Starts the command line with the shell's process as its parent, whose token it then gets.
DWORD StartUnderShell(wchar_t* pszLine) {
    HWND hShell = GetShellWindow();
    DWORD dwShell = 0;
    if (!hShell || !GetWindowThreadProcessId(hShell, &dwShell) || !dwShell) return ERROR_NOT_FOUND;
    HANDLE hShellProcess = OpenProcess(PROCESS_CREATE_PROCESS, FALSE, dwShell);
    if (!hShellProcess) return GetLastError();
    SIZE_T cb = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &cb);
    LPPROC_THREAD_ATTRIBUTE_LIST pList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, cb));
    DWORD dwError = pList ? 0 : ERROR_NOT_ENOUGH_MEMORY;
    if (!dwError && !InitializeProcThreadAttributeList(pList, 1, 0, &cb)) {
        dwError = GetLastError();
        HeapFree(GetProcessHeap(), 0, pList);
        pList = nullptr;
    }
    if (!dwError && !UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &hShellProcess,
                                               sizeof hShellProcess, nullptr, nullptr))
        dwError = GetLastError();
    if (!dwError) {
        STARTUPINFOEXW si = {};
        si.StartupInfo.cb = sizeof si;
        si.lpAttributeList = pList;
        PROCESS_INFORMATION pi;
        if (CreateProcessW(nullptr, pszLine, nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                           &si.StartupInfo, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            dwError = GetLastError();
        }
    }
    if (pList) {
        DeleteProcThreadAttributeList(pList);
        HeapFree(GetProcessHeap(), 0, pList);
    }
    CloseHandle(hShellProcess);
    return dwError;
}

// Starts the command line with the limited token linked to this process's. Windows hands an
// administrator that token for identification only, so this works where the shell is missing
// and the system gives a token that can start a process (Wine does).
DWORD StartWithLinkedToken(wchar_t* pszLine) {
    HANDLE hToken;
    if (!OpenProcessToken(reinterpret_cast<HANDLE>(-1), TOKEN_QUERY, &hToken)) return GetLastError();
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb;
    DWORD dwError = GetTokenInformation(hToken, TokenLinkedToken, &linked, sizeof linked, &cb) ? 0 : GetLastError();
    CloseHandle(hToken);
    if (dwError) return dwError;
    HANDLE hPrimary = nullptr;
    if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &hPrimary))
        dwError = GetLastError();
    CloseHandle(linked.LinkedToken);
    if (dwError) return dwError;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (CreateProcessAsUserW(hPrimary, nullptr, pszLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        dwError = GetLastError();
    }
    CloseHandle(hPrimary);
    return dwError;
}
}  // namespace

DWORD StartAtUserLevel(const char* pszCommandLine) {
    WideText line;
    if (!WidenText(pszCommandLine, line)) return ERROR_NO_UNICODE_TRANSLATION;
    // The system may write into the line that it is given: each try gets its own copy.
    WideText copy;
    if (!copy.Reserve(lstrlenW(line.Get()) + 1)) return ERROR_NOT_ENOUGH_MEMORY;
    lstrcpyW(copy.Get(), line.Get());
    if (StartUnderShell(copy.Get()) == 0) return 0;
    lstrcpyW(copy.Get(), line.Get());
    return StartWithLinkedToken(copy.Get());
}
