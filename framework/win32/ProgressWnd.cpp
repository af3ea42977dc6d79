#include "CProgressWnd.h"

#include <commctrl.h>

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

// Makes the bar of id lParam (0: none) one that only moves, before the window first shows.
// Handles nothing else: there is no button, and closing the window does not stop the work.
INT_PTR CALLBACK ProgressProc(HWND hwnd, UINT uMsg, WPARAM, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG && lParam) {
        HWND hBar = GetDlgItem(hwnd, (int)lParam);
        SetWindowLongA(hBar, GWL_STYLE, GetWindowLongA(hBar, GWL_STYLE) | PBS_MARQUEE);
        SendDlgItemMessageA(hwnd, (int)lParam, PBM_SETMARQUEE, TRUE, 0);
    }
    return FALSE;
}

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
    Work work = {pfnWork, pContext, FALSE};
    HANDLE hThread = CreateThread(nullptr, 0, WorkProc, &work, 0, nullptr);
    if (!hThread) {
        BOOL bResult = pfnWork(pContext);
        End();
        return bResult;
    }
    // Messages are taken as they come, also while one large file is copied.
    while (MsgWaitForMultipleObjects(1, &hThread, FALSE, kTickMs, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);  // not translated: no key does anything here
        Tick();
    }
    CloseHandle(hThread);
    End();
    return work.bResult;
}

BOOL CProgressWnd::SysShow() {
    if (!RegisterProgressClass()) return FALSE;
    // The template is visible: it shows once made, its bar set up.
    m_hWnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), nullptr, ProgressProc,
                                m_nTotal ? 0 : m_nIDBar);
    return m_hWnd != nullptr;
}

void CProgressWnd::SysUpdate(const CString& strCount, int nBar) {
    SendDlgItemMessageA(m_hWnd, (int)m_nIDCount, WM_SETTEXT, 0, (LPARAM)(const char*)strCount);
    if (nBar >= 0) SendDlgItemMessageA(m_hWnd, (int)m_nIDBar, PBM_SETPOS, (WPARAM)nBar, 0);
}

void CProgressWnd::SysDestroy() { DestroyWindow(m_hWnd); }

void CProgressWnd::SysFileDone() {}
