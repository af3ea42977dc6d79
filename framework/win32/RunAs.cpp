#include "RunAs.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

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

HANDLE ClaimMark(const char* pszName, DWORD* pdwError) {
    HANDLE h = CreateMutexA(nullptr, FALSE, pszName);
    DWORD dwError = GetLastError();
    *pdwError = h ? 0 : dwError;
    if (h && dwError == ERROR_ALREADY_EXISTS) {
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

namespace {
// This program's image, opened to be read with only reading shared: while it is held, no one
// can rename it or put another file under its name.
HANDLE HoldOwnImage() {
    WideText module;
    const DWORD cchModule = 32768;
    if (!module.Reserve(cchModule)) return INVALID_HANDLE_VALUE;
    DWORD n = GetModuleFileNameW(nullptr, module.Get(), cchModule);
    if (n == 0 || n >= cchModule) return INVALID_HANDLE_VALUE;
    return CreateFileW(module.Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The image's identity at the start.
FileIdentity g_ownImage;
bool g_bImageNoted = false;
}  // namespace

void NoteOwnImage() {
    if (g_bImageNoted) return;
    HANDLE h = HoldOwnImage();
    if (h == INVALID_HANDLE_VALUE) return;
    g_bImageNoted = IdentityOfHandle(h, g_ownImage) != FALSE;
    CloseHandle(h);
}

namespace {
// Whether the file held is the image noted at the start.
bool IsOwnImage(HANDLE hImage) {
    FileIdentity id;
    return g_bImageNoted && IdentityOfHandle(hImage, id) && SameIdentity(id, g_ownImage);
}
}  // namespace

DWORD RunElevated(const char* pszParameters, HWND hwndOwner, DWORD* pdwExitCode) {
    WideText parameters;
    // Held until the relaunch's process exists: the prompt starts this very file.
    HANDLE hImage = HoldOwnImage();
    if (hImage == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
    if (!IsOwnImage(hImage)) {
        CloseHandle(hImage);
        LogLine("relaunch program: another file is under this program's name");
        return ERROR_FILE_INVALID;
    }
    WideText image;
    DWORD cchImage = 0;
    const wchar_t* pszImage = PlainFinalPath(hImage, image, &cchImage);
    DWORD dwError = pszImage ? 0 : GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
    // The elevated run has a logon session of its own, without the user's subst and network drives.
    WideText reachable;
    if (!dwError && !ReachablePath(pszImage, reachable)) dwError = ERROR_NOT_ENOUGH_MEMORY;
    if (dwError) {
        CloseHandle(hImage);
        return dwError;
    }
    int cbProgram = NarrowInto(reachable.Get(), -1, nullptr, 0);
    CString strProgram;
    if (cbProgram > 0) strProgram.Preallocate(cbProgram);
    if (cbProgram > 0 && NarrowInto(reachable.Get(), -1, strProgram.GetBuffer(), cbProgram) > 0)
        LogLine("relaunch program: %s", (const char*)strProgram);
    if (!WidenText(pszParameters, parameters)) {
        CloseHandle(hImage);
        return ERROR_NO_UNICODE_TRANSLATION;
    }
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
    BOOL bStarted = ShellExecuteExW(&info);
    dwError = bStarted ? 0 : GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    // The relaunch may rename the image aside, when the update carries it.
    CloseHandle(hImage);
    if (dwError) return dwError;
    if (!info.hProcess) return ERROR_INVALID_HANDLE;  // started nothing that can be waited for
    // The relaunch's boxes and window may then come to the front, as the user expects.
    AllowSetForegroundWindow(GetProcessId(info.hProcess));
    *pdwExitCode = WaitAnswering(info.hProcess, hwndOwner);
    return 0;
}


namespace {
// The parent and its token, held from LookAtParent to the end of the process.
HANDLE g_hParent = nullptr;
HANDLE g_hUserToken = nullptr;

typedef LONG(NTAPI* QueryProcessFn)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

DWORD ParentProcessId() {
    HMODULE h = GetModuleHandleW(L"ntdll.dll");
    QueryProcessFn pfn = h ? reinterpret_cast<QueryProcessFn>(
                                 reinterpret_cast<void*>(GetProcAddress(h, "NtQueryInformationProcess")))
                           : nullptr;
    PROCESS_BASIC_INFORMATION info = {};
    ULONG cb = 0;
    if (!pfn || pfn(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, &cb) < 0) return 0;
    return (DWORD)info.InheritedFromUniqueProcessId;
}

// Turns SeDebugPrivilege on or off in this process's token; FALSE when it has none.
BOOL SetDebugPrivilege(BOOL bOn) {
    HANDLE hToken;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken)) return FALSE;
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = bOn ? SE_PRIVILEGE_ENABLED : 0;
    BOOL bOk = LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid) &&
               AdjustTokenPrivileges(hToken, FALSE, &tp, sizeof tp, nullptr, nullptr) &&
               GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
    CloseHandle(hToken);
    return bOk;
}

// A process of another account is opened only with SeDebugPrivilege.
HANDLE OpenParent(DWORD dwProcessId) {
    const DWORD kAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    HANDLE h = OpenProcess(kAccess, FALSE, dwProcessId);
    if (h || GetLastError() != ERROR_ACCESS_DENIED || !SetDebugPrivilege(TRUE)) return h;
    h = OpenProcess(kAccess, FALSE, dwProcessId);
    DWORD dwError = GetLastError();
    SetDebugPrivilege(FALSE);
    SetLastError(dwError);
    return h;
}

// The identity of a process's image file, as its path names it now.
BOOL ImageIdentity(HANDLE hProcess, FileIdentity& id) {
    WideText path;
    if (!path.Reserve(32768)) return FALSE;
    DWORD cch = path.Capacity();
    if (!QueryFullProcessImageNameW(hProcess, 0, path.Get(), &cch)) return FALSE;
    HANDLE h = CreateFileW(path.Get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL bOk = IdentityOfHandle(h, id);
    CloseHandle(h);
    return bOk;
}

BOOL SameImage(HANDLE hParent) {
    FileIdentity own;
    FileIdentity parent;
    return ImageIdentity(GetCurrentProcess(), own) && ImageIdentity(hParent, parent) && SameIdentity(own, parent);
}

DWORD64 StartTime(HANDLE hProcess) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(hProcess, &created, &ended, &kernel, &user)) return ~0ull;
    return ((DWORD64)created.dwHighDateTime << 32) | created.dwLowDateTime;
}

// The process's token as an impersonation token; null when it cannot be had.
HANDLE ImpersonationToken(HANDLE hProcess) {
    HANDLE hToken;
    if (!OpenProcessToken(hProcess, TOKEN_DUPLICATE | TOKEN_QUERY, &hToken)) return nullptr;
    HANDLE hCopy = nullptr;
    if (!DuplicateTokenEx(hToken, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                          &hCopy))
        hCopy = nullptr;
    DWORD dwError = GetLastError();
    CloseHandle(hToken);
    SetLastError(dwError);
    return hCopy;
}

// Whether the token's user is this process's.
bool SameUser(HANDLE hToken) {
    HANDLE hOwn = nullptr;
    BYTE abOther[256], abOwn[256];
    DWORD cb;
    bool bSame = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hOwn) &&
                 GetTokenInformation(hToken, TokenUser, abOther, sizeof abOther, &cb) &&
                 GetTokenInformation(hOwn, TokenUser, abOwn, sizeof abOwn, &cb) &&
                 EqualSid(reinterpret_cast<TOKEN_USER*>(abOther)->User.Sid, reinterpret_cast<TOKEN_USER*>(abOwn)->User.Sid);
    if (hOwn) CloseHandle(hOwn);
    return bSame;
}

DWORD ErrorOr(DWORD dwFallback) { return GetLastError() ? GetLastError() : dwFallback; }
}  // namespace

ParentFacts LookAtParent() {
    static ParentFacts s_facts;  // POD: no guard
    static bool s_bLooked = false;
    if (s_bLooked) return s_facts;
    s_bLooked = true;
    ParentFacts& f = s_facts;
    DWORD dwParent = ParentProcessId();
    g_hParent = dwParent ? OpenParent(dwParent) : nullptr;
    f.bOpened = g_hParent != nullptr;
    if (!f.bOpened) {
        f.dwError = dwParent ? ErrorOr(ERROR_ACCESS_DENIED) : ERROR_NOT_FOUND;
        return f;
    }
    f.bSameImage = SameImage(g_hParent);
    if (!f.bSameImage) f.dwError = ErrorOr(ERROR_BAD_EXE_FORMAT);
    // A parent's process id may be taken by a later process once the parent has ended.
    f.bStartedBefore = StartTime(g_hParent) <= StartTime(GetCurrentProcess());
    f.bRunning = ParentRunning();
    g_hUserToken = ImpersonationToken(g_hParent);
    f.bToken = g_hUserToken != nullptr;
    f.bOtherAccount = f.bToken && !SameUser(g_hUserToken);
    if (!f.bToken && !f.dwError) f.dwError = ErrorOr(ERROR_NO_TOKEN);
    return f;
}

BOOL ParentRunning() { return g_hParent && WaitForSingleObject(g_hParent, 0) == WAIT_TIMEOUT; }

BOOL ActAsUser() { return g_hUserToken && SetThreadToken(nullptr, g_hUserToken); }

void ActAsSelf() { SetThreadToken(nullptr, nullptr); }

namespace {
// oleaut32's strings, loaded from the system folder only for a start through the shell.
struct OleStrings {
    BSTR(WINAPI* pfnAlloc)(const OLECHAR*);
    void(WINAPI* pfnFree)(BSTR);
};

BOOL LoadOleStrings(OleStrings& ole) {
    HMODULE h = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) return FALSE;
    ole.pfnAlloc = reinterpret_cast<BSTR(WINAPI*)(const OLECHAR*)>(
        reinterpret_cast<void*>(GetProcAddress(h, "SysAllocString")));
    ole.pfnFree = reinterpret_cast<void(WINAPI*)(BSTR)>(reinterpret_cast<void*>(GetProcAddress(h, "SysFreeString")));
    return ole.pfnAlloc && ole.pfnFree;
}

// The desktop shell's process, when it runs as this process's user.
DWORD ShellOfThisUser() {
    DWORD dwShell = 0;
    HWND hShell = GetShellWindow();
    if (!hShell || !GetWindowThreadProcessId(hShell, &dwShell) || !dwShell) return 0;
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwShell);
    HANDLE hToken = nullptr;
    bool bSame = hProcess && OpenProcessToken(hProcess, TOKEN_QUERY, &hToken) && SameUser(hToken);
    if (hToken) CloseHandle(hToken);
    if (hProcess) CloseHandle(hProcess);
    return bSame ? dwShell : 0;
}

// The desktop's shell view as an IShellDispatch2: the shell's own object, whose starts run in
// the shell's process, at the user's level.
HRESULT DesktopDispatch(IShellDispatch2** ppDispatch) {
    IShellWindows* pWindows = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  reinterpret_cast<void**>(&pWindows));
    IDispatch* pDesktop = nullptr;
    IServiceProvider* pProvider = nullptr;
    IShellBrowser* pBrowser = nullptr;
    IShellView* pView = nullptr;
    IDispatch* pBackground = nullptr;
    IShellFolderViewDual* pFolderView = nullptr;
    IDispatch* pApplication = nullptr;
    VARIANT empty = {};
    long hwnd = 0;
    if (SUCCEEDED(hr)) hr = pWindows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &pDesktop);
    if (hr == S_FALSE || (SUCCEEDED(hr) && !pDesktop)) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = pDesktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&pProvider));
    if (SUCCEEDED(hr))
        hr = pProvider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&pBrowser));
    if (SUCCEEDED(hr)) hr = pBrowser->QueryActiveShellView(&pView);
    if (SUCCEEDED(hr)) hr = pView->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&pBackground));
    if (SUCCEEDED(hr))
        hr = pBackground->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&pFolderView));
    if (SUCCEEDED(hr)) hr = pFolderView->get_Application(&pApplication);
    if (SUCCEEDED(hr)) hr = pApplication->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(ppDispatch));
    IUnknown* apHeld[] = {pApplication, pFolderView, pBackground, pView, pBrowser, pProvider, pDesktop, pWindows};
    for (IUnknown* p : apHeld)
        if (p) p->Release();
    return hr;
}

// A process that the shell started since dw64Since, running this program's image.
HANDLE FindStarted(DWORD dwShell, DWORD64 dw64Since) {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    HANDLE hFound = nullptr;
    for (BOOL b = Process32FirstW(hSnapshot, &e); b && !hFound; b = Process32NextW(hSnapshot, &e)) {
        if (e.th32ParentProcessID != dwShell || e.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, e.th32ProcessID);
        if (h && StartTime(h) >= dw64Since && SameImage(h)) hFound = h;
        else if (h) CloseHandle(h);
    }
    CloseHandle(hSnapshot);
    return hFound;
}

// How long the run that the shell starts may take to appear.
const DWORD kAppearMs = 10000;
}  // namespace

DWORD RestartThroughShell(const char* pszParameters, DWORD* pdwExitCode) {
    DWORD dwShell = ShellOfThisUser();
    if (!dwShell) return ERROR_NOT_FOUND;
    WideText module;
    WideText parameters;
    if (!module.Reserve(32768)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD n = GetModuleFileNameW(nullptr, module.Get(), module.Capacity());
    if (n == 0 || n >= module.Capacity()) return ErrorOr(ERROR_INSUFFICIENT_BUFFER);
    if (!WidenText(pszParameters, parameters)) return ERROR_NO_UNICODE_TRANSLATION;
    OleStrings ole;
    if (!LoadOleStrings(ole)) return ErrorOr(ERROR_MOD_NOT_FOUND);
    HRESULT hrInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellDispatch2* pShell = nullptr;
    HRESULT hr = DesktopDispatch(&pShell);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    DWORD64 dw64Since = ((DWORD64)now.dwHighDateTime << 32) | now.dwLowDateTime;
    if (SUCCEEDED(hr)) {
        BSTR bstrFile = ole.pfnAlloc(module.Get());
        VARIANT args = {}, dir = {}, verb = {}, show = {};
        args.vt = VT_BSTR;
        args.bstrVal = ole.pfnAlloc(parameters.Get());
        verb.vt = VT_BSTR;
        verb.bstrVal = ole.pfnAlloc(L"open");
        show.vt = VT_I4;
        show.lVal = SW_SHOWNORMAL;
        hr = bstrFile && args.bstrVal && verb.bstrVal ? pShell->ShellExecute(bstrFile, args, dir, verb, show)
                                                      : E_OUTOFMEMORY;
        ole.pfnFree(bstrFile);
        ole.pfnFree(args.bstrVal);
        ole.pfnFree(verb.bstrVal);
        pShell->Release();
    }
    if (SUCCEEDED(hrInit)) CoUninitialize();
    if (FAILED(hr)) return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_NOT_FOUND;
    // The shell's start gives no handle: the run is found as the shell's child of this image.
    HANDLE hRun = nullptr;
    for (DWORD dwWaited = 0; !hRun && dwWaited < kAppearMs; dwWaited += 100) {
        hRun = FindStarted(dwShell, dw64Since);
        if (!hRun) Sleep(100);
    }
    if (!hRun) return ERROR_NOT_FOUND;
    *pdwExitCode = WaitAnswering(hRun, nullptr);
    return 0;
}
