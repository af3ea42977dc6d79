#include "CProgressWnd.h"

#include <commctrl.h>

#include "ShutdownBlock.h"

namespace {
// How often the window's thread looks at the count when no message comes.
const DWORD kTickMs = 100;

struct Work {
    BOOL (*pfn)(void*);
    void* pContext;
    BOOL bResult;  // read once the thread has ended
};

DWORD WINAPI WorkProc(void* pv) {
    Work* pWork = static_cast<Work*>(pv);
    pWork->bResult = pWork->pfn(pWork->pContext);
    return 0;
}

struct Setup {
    UINT nIDMarquee;      // the bar that only moves; 0: none
    CProgressWnd* pWnd;   // what answers the end of the session
};

// A dialog's answer to a message goes in DWLP_MSGRESULT.
INT_PTR Answer(HWND hwnd, LONG_PTR nResult) {
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, nResult);
    return TRUE;
}

// Makes the bar a moving one before the window first shows, and answers the end of the
// session as the window's object says. Handles nothing else: there is no button, and closing
// the window does not stop the work.
INT_PTR CALLBACK ProgressProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CProgressWnd* pWnd = reinterpret_cast<CProgressWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (uMsg == WM_INITDIALOG) {
        const Setup* pSetup = reinterpret_cast<const Setup*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pSetup->pWnd));
        if (pSetup->nIDMarquee) {
            HWND hBar = GetDlgItem(hwnd, (int)pSetup->nIDMarquee);
            SetWindowLongA(hBar, GWL_STYLE, GetWindowLongA(hBar, GWL_STYLE) | PBS_MARQUEE);
            SendDlgItemMessageA(hwnd, (int)pSetup->nIDMarquee, PBM_SETMARQUEE, TRUE, 0);
        }
        return FALSE;
    }
    if (uMsg == WM_QUERYENDSESSION && pWnd) return Answer(hwnd, pWnd->AllowsEndOfSession());
    // The session ends now, whatever was answered: the process ends once this returns.
    if (uMsg == WM_ENDSESSION && wParam && pWnd) {
        pWnd->WaitAtEndOfSession();
        return Answer(hwnd, 0);
    }
    return FALSE;
}

typedef BOOL(WINAPI* InitCommonControlsExFn)(const INITCOMMONCONTROLSEX*);

// The progress bar's class. The common controls are loaded only for a run that copies or
// waits, so that every other run stays as it was.
BOOL RegisterProgressClass() {
    HMODULE hModule = LoadLibraryA("comctl32.dll");
    FARPROC pfn = hModule ? GetProcAddress(hModule, "InitCommonControlsEx") : nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    return pfn && reinterpret_cast<InitCommonControlsExFn>(reinterpret_cast<void*>(pfn))(&icc);
}

// The window, made hidden (the template is not visible); null when it cannot be had.
HWND CreateHidden(UINT nIDTemplate, UINT nIDMarquee, CProgressWnd* pWnd) {
    if (!RegisterProgressClass()) return nullptr;
    Setup setup = {nIDMarquee, pWnd};
    return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nIDTemplate), nullptr, ProgressProc,
                              reinterpret_cast<LPARAM>(&setup));
}

// On the window's own thread, as the system wants it. Wine answers 120 (not implemented); the
// refusal of WM_QUERYENDSESSION holds the session all the same.
void HoldSession(HWND hwnd, UINT nIDReason) {
    ShutdownBlockCalls& calls = TheShutdownBlockCalls();
    // The reason as the string table holds it, in UTF-16, which the call takes.
    wchar_t szReason[128] = L"";
    LoadStringW(GetModuleHandleW(nullptr), nIDReason, szReason, 128);
    if (calls.pfnCreate) calls.pfnCreate(hwnd, szReason);
}

void ReleaseSession(HWND hwnd) {
    ShutdownBlockCalls& calls = TheShutdownBlockCalls();
    if (calls.pfnDestroy) calls.pfnDestroy(hwnd);
}

template <class Fn>
Fn User32(const char* pszName) {
    HMODULE hUser = GetModuleHandleA("user32.dll");
    FARPROC pfn = hUser ? GetProcAddress(hUser, pszName) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(pfn));
}

ShutdownBlockCalls g_calls;
bool g_bCallsLoaded = false;
}  // namespace

ShutdownBlockCalls& TheShutdownBlockCalls() {
    if (!g_bCallsLoaded) {
        g_calls.pfnCreate = User32<BOOL(WINAPI*)(HWND, LPCWSTR)>("ShutdownBlockReasonCreate");
        g_calls.pfnDestroy = User32<BOOL(WINAPI*)(HWND)>("ShutdownBlockReasonDestroy");
        g_bCallsLoaded = true;
    }
    return g_calls;
}

BOOL CProgressWnd::Run(BOOL (*pfnWork)(void*), void* pContext, DWORD nTotal) {
    Begin(nTotal);
    bool bHold = m_nIDShutdownReason != 0;
    // Made while the work starts (making it takes as long as a small update's walk), which
    // waits for it before its first step that the session must not cut; it shows at once when
    // it holds the session, else only once due.
    m_bWorking = true;
    m_hUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Work work = {pfnWork, pContext, FALSE};
    HANDLE hThread = m_hUp ? CreateThread(nullptr, 0, WorkProc, &work, 0, nullptr) : nullptr;
    m_hWork = hThread;
    m_hWnd = CreateHidden(m_nIDTemplate, nTotal ? 0 : m_nIDBar, this);
    if (m_hWnd && bHold) HoldSession(m_hWnd, m_nIDShutdownReason);
    ShowIfHolding();
    if (m_hUp) SetEvent(m_hUp);
    if (hThread) {
        // Messages are taken as they come, also while one large file is copied.
        while (MsgWaitForMultipleObjects(1, &hThread, FALSE, kTickMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);  // not translated: no key does anything here
            Tick();
        }
        m_hWork = nullptr;
        CloseHandle(hThread);
    } else {
        work.bResult = pfnWork(pContext);
    }
    m_bWorking = false;
    if (m_hUp) CloseHandle(m_hUp);
    m_hUp = nullptr;
    if (m_hWnd && bHold) ReleaseSession(m_hWnd);
    End();
    return work.bResult;
}

void CProgressWnd::WaitUntilUp() {
    if (m_hUp) WaitForSingleObject(m_hUp, INFINITE);
}

BOOL CProgressWnd::SysShow() {
    if (!m_hWnd) return FALSE;
    ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

HWND CProgressWnd::ShowWaiting() {
    Begin(0);
    m_hWnd = CreateHidden(m_nIDTemplate, m_nIDBar, this);
    if (!m_hWnd) return nullptr;
    ShowWindow(m_hWnd, SW_SHOW);
    SetForegroundWindow(m_hWnd);
    return m_hWnd;
}

void CProgressWnd::Close() { End(); }

void CProgressWnd::SysUpdate(const CString& strCount, int nBar) {
    SendDlgItemMessageA(m_hWnd, (int)m_nIDCount, WM_SETTEXT, 0, (LPARAM)(const char*)strCount);
    if (nBar >= 0) SendDlgItemMessageA(m_hWnd, (int)m_nIDBar, PBM_SETPOS, (WPARAM)nBar, 0);
}

void CProgressWnd::SysDestroy() { DestroyWindow(m_hWnd); }

void CProgressWnd::SysFileDone() {}

BOOL CProgressWnd::SysWaitForWork(DWORD dwMs) {
    return !m_hWork || WaitForSingleObject(m_hWork, dwMs) == WAIT_OBJECT_0;
}
