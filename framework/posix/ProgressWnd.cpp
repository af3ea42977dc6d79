#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "CProgressWnd.h"
#include "StandIns.h"

namespace {
// Whether the session's end has been asked, for work that waits for that at its moment.
std::atomic<bool> g_bAsked(false);

bool AskNow(const StandIns::SessionEnd& end, DWORD nFiles, bool bWorkEnded) {
    return end.nAfterFiles < 0 ? bWorkEnded : bWorkEnded || (int)nFiles >= end.nAfterFiles;
}
}  // namespace

// Stands in for the window and the second thread: the work runs here, each file it reports is
// a turn of the window's loop (the clock may move there), and the window's life is recorded
// as "progress:show", "progress:<count line>|<bar>" and "progress:hide". With the session's
// end set (StandIns::sessionEnd), the work runs on a second thread and this one brings it.
BOOL CProgressWnd::Run(BOOL (*pfnWork)(void*), void* pContext, DWORD nTotal) {
    Begin(nTotal);
    StandIns& s = TheStandIns();
    if (!s.bSessionEnds) {
        BOOL bResult = pfnWork(pContext);
        End();
        return bResult;
    }
    const StandIns::SessionEnd end = s.sessionEnd;
    m_bWorking = true;
    m_bWorkEnded = false;
    g_bAsked = false;
    ShowIfHolding();
    BOOL bResult = FALSE;
    std::thread work;
    auto start = [&] { work = std::thread([&] { bResult = pfnWork(pContext), m_bWorkEnded = true; }); };
    if (end.nAfterFiles != 0) start();
    while (!AskNow(end, m_nFiles.load(), m_bWorkEnded)) usleep(100);
    if (m_bWorkEnded && work.joinable()) work.join(), m_bWorking = false;
    BOOL bAllowed = AllowsEndOfSession();
    s.calls.push_back(bAllowed ? "session:allowed" : "session:refused");
    g_bAsked = true;
    if (!work.joinable() && m_bWorking) start();  // asked before its first file
    if (bAllowed || end.bForced) {
        BOOL bEnded = WaitAtEndOfSession();
        s.calls.push_back(bEnded ? "session:ended:work ended" : "session:ended:work runs");
        if (s.whenSessionEnded) s.whenSessionEnded();
    }
    if (work.joinable()) work.join();
    m_bWorking = false;
    End();
    return bResult;
}

// The stand-in's window is up before its work starts.
void CProgressWnd::WaitUntilUp() {}

// For real, as a wait on the thread would, but never longer than a fifth of the bound: a
// work that ends at all here ends within milliseconds.
BOOL CProgressWnd::SysWaitForWork(DWORD dwMs) {
    TheStandIns().calls.push_back("session:wait:" + std::to_string(dwMs));
    for (DWORD dwWaited = 0; dwWaited < dwMs / 5 && !m_bWorkEnded; dwWaited++) usleep(1000);
    return m_bWorkEnded;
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
    StandIns& s = TheStandIns();
    if (s.whileWorking) s.whileWorking();
    if (!s.bSessionEnds) return Tick();
    // On the work's thread: the file at which the session's end is asked waits for the asking.
    if ((int)m_nFiles.load() == s.sessionEnd.nAfterFiles)
        while (!g_bAsked) usleep(100);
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
