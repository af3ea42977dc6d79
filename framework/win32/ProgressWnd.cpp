#include "CProgressWnd.h"

#include <commctrl.h>

namespace {
// How often the window's thread looks at the count when no message comes.
const DWORD kTickMs = 100;

struct Work {
    BOOL (*pfn)(void*);
    void* pContext;
};

DWORD WINAPI WorkProc(void* pv) {
    Work* pWork = static_cast<Work*>(pv);
    return (DWORD)pWork->pfn(pWork->pContext);
}

// Handles nothing: there is no button, and closing the window does not stop the work.
INT_PTR CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

typedef BOOL(WINAPI* InitCommonControlsExFn)(const INITCOMMONCONTROLSEX*);

// The progress bar's class. The common controls are loaded only for a window that shows, so
// that every other run stays as it was.
BOOL RegisterProgressClass() {
    HMODULE hModule = LoadLibraryA("comctl32.dll");
    FARPROC pfn = hModule ? GetProcAddress(hModule, "InitCommonControlsEx") : nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    return pfn && reinterpret_cast<InitCommonControlsExFn>(reinterpret_cast<void*>(pfn))(&icc);
}
}  // namespace

BOOL CProgressWnd::Run(BOOL (*pfnWork)(void*), void* pContext, DWORD nTotal) {
    Begin(nTotal);
    Work work = {pfnWork, pContext};
    HANDLE hThread = CreateThread(nullptr, 0, WorkProc, &work, 0, nullptr);
    if (!hThread) {
        BOOL bResult = pfnWork(pContext);
        End();
        return bResult;
    }
    // Messages are taken as they come, also while one large file is copied.
    while (MsgWaitForMultipleObjects(1, &hThread, FALSE, kTickMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);  // no key does anything here
        Tick();
    }
    DWORD dwResult = FALSE;
    GetExitCodeThread(hThread, &dwResult);
    CloseHandle(hThread);
    End();
    return (BOOL)dwResult;
}

BOOL CProgressWnd::SysShow() {
    if (!RegisterProgressClass()) return FALSE;
    m_hWnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), nullptr, ProgressProc, 0);
    if (!m_hWnd) return FALSE;
    HWND hBar = GetDlgItem(m_hWnd, (int)m_nIDBar);
    if (m_nTotal) {
        SendMessageA(hBar, PBM_SETRANGE32, 0, 1000);
    } else {
        SetWindowLongA(hBar, GWL_STYLE, GetWindowLongA(hBar, GWL_STYLE) | PBS_MARQUEE);
        SendMessageA(hBar, PBM_SETMARQUEE, TRUE, 0);
    }
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    return TRUE;
}

void CProgressWnd::SysUpdate(const CString& strCount, int nBar) {
    SetDlgItemTextA(m_hWnd, (int)m_nIDCount, strCount);
    if (nBar >= 0) SendDlgItemMessageA(m_hWnd, (int)m_nIDBar, PBM_SETPOS, (WPARAM)nBar, 0);
    UpdateWindow(m_hWnd);
}

void CProgressWnd::SysDestroy() { DestroyWindow(m_hWnd); }

void CProgressWnd::SysFileDone() {}
