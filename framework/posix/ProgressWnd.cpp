#include <string>

#include "CProgressWnd.h"
#include "StandIns.h"

// Stands in for the window and the second thread: the work runs here, each file it reports is
// a turn of the window's loop (the clock may move there), and the window's life is recorded
// as "progress:show", "progress:<count line>|<bar>" and "progress:hide".
BOOL CProgressWnd::Run(BOOL (*pfnWork)(void*), void* pContext, DWORD nTotal) {
    Begin(nTotal);
    BOOL bResult = pfnWork(pContext);
    End();
    return bResult;
}

BOOL CProgressWnd::SysShow() {
    StandIns& s = TheStandIns();
    s.calls.push_back("progress:show");
    if (!s.progressWindow) return FALSE;
    m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x2000 + m_nIDTemplate));
    return TRUE;
}

void CProgressWnd::SysUpdate(const CString& strCount, int nBar) {
    TheStandIns().calls.push_back("progress:" + std::string(strCount) + "|" + std::to_string(nBar));
}

void CProgressWnd::SysDestroy() { TheStandIns().calls.push_back("progress:hide"); }

void CProgressWnd::SysFileDone() {
    if (TheStandIns().whileWorking) TheStandIns().whileWorking();
    Tick();
}

// The waiting window is kept apart from the calls, in the windows that are up.
HWND CProgressWnd::ShowWaiting() {
    StandIns& s = TheStandIns();
    if (!s.progressWindow) return nullptr;
    m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3000 + m_nIDTemplate));
    s.windowsUp.insert(m_hWnd);
    return m_hWnd;
}

void CProgressWnd::Close() {
    TheStandIns().windowsUp.erase(m_hWnd);
    m_hWnd = nullptr;
}
