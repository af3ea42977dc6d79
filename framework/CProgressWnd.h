// A small window that tells how far a long piece of work is. The work runs on a second thread
// while the calling thread keeps the window alive; the window shows only once the work has run
// kShowAfterMs, has no button, and is gone when Run returns. The window's thread only pumps
// messages and reads the count meanwhile: it writes no log line and touches nothing of the work.
// The window is made hidden as the work starts, while the work goes on; the work waits for it
// (WaitUntilUp) before any step that the end of the session must not cut. With a shutdown
// reason, the session may not end while the work runs: the window shows at once (Windows lets
// only a visible window refuse the end of the session), refuses WM_QUERYENDSESSION and holds a
// shutdown block with that reason, released before Run returns. When the session ends all the same (the user chose to
// end it anyway), its WM_ENDSESSION waits up to kEndSessionWaitMs for the work to end.
#pragma once
#include <atomic>

#include "CString.h"

class CProgressWnd {
public:
    // The dialog template (in the program's resources) and the ids of its progress bar and of
    // the static that takes the count line; with nIDShutdownReason, the string (in the same
    // resources) that Windows shows while the window holds the session, else no hold.
    CProgressWnd(UINT nIDTemplate, UINT nIDBar, UINT nIDCount, UINT nIDShutdownReason = 0);
    ~CProgressWnd();
    CProgressWnd(const CProgressWnd&) = delete;
    CProgressWnd& operator=(const CProgressWnd&) = delete;

    static const DWORD kShowAfterMs = 1000;
    // Windows gives a program that holds up the end of the session about five seconds before
    // it offers to end it at once; past that the process may be ended at any moment anyway.
    static const DWORD kEndSessionWaitMs = 5000;

    // Runs pfnWork(pContext) to its end and returns its result. nTotal is the number of files
    // that the work will report, 0 when it is not known (the bar then only shows that work goes
    // on). Where no second thread can be had, the work runs here, without a window.
    BOOL Run(BOOL (*pfnWork)(void*), void* pContext, DWORD nTotal);

    // For a wait that the calling thread answers itself: shows the window at once, its bar
    // only moving and no count, in front; null when it cannot be shown. Close removes it.
    HWND ShowWaiting();
    void Close();

    // From the work: one more file done, of cbSize bytes.
    void FileDone(DWORD64 cbSize);
    // From the work: returns once the window is up (shown, where it holds the session) or
    // could not be made.
    void WaitUntilUp();

    // Of the last Run, once it has returned: the files and bytes reported, and its length.
    DWORD Files() const { return m_nFiles.load(std::memory_order_relaxed); }
    DWORD64 Bytes() const { return m_cbBytes; }
    DWORD ElapsedMs() const { return m_dwElapsed; }

    // The count line: "1,234 of 6,001 files", or "1,234 files" when the total is not known.
    static CString CountText(DWORD nDone, DWORD nTotal);
    // The bar's position in percent (its default range), or -1 for a bar that only moves.
    static int BarPosition(DWORD nDone, DWORD nTotal);

    // Between the messages of the window's thread: shows the window once it is due, and
    // brings its count and bar up to date.
    void Tick();

    // The window's answers at the end of the session, on its thread: whether the session may
    // end now (not while work with a shutdown reason runs); and, once it ends all the same,
    // the wait for the work, up to kEndSessionWaitMs: TRUE when no work runs any more.
    BOOL AllowsEndOfSession() const;
    BOOL WaitAtEndOfSession();

private:
    void Begin(DWORD nTotal);
    void End();
    // A window that holds the session shows from the start of the work.
    void ShowIfHolding();
    // The platform's half: make and show the window (FALSE when it cannot be had), set its
    // line and bar, remove it, and what follows a file done.
    BOOL SysShow();
    void SysUpdate(const CString& strCount, int nBar);
    void SysDestroy();
    void SysFileDone();
    // Waits up to dwMs for the work's thread to end; TRUE when it has.
    BOOL SysWaitForWork(DWORD dwMs);

    UINT m_nIDTemplate;
    UINT m_nIDBar;
    UINT m_nIDCount;
    UINT m_nIDShutdownReason;
    HWND m_hWnd;
    DWORD m_dwStart;
    DWORD m_dwElapsed;
    DWORD m_nTotal;
    DWORD m_nShown;   // the count that the window shows
    int m_nState;     // 0 not yet due, 1 shown, 2 could not be shown
    bool m_bWorking;  // between the start of Run's work and its end, as the window's thread sees it
    HANDLE m_hWork;   // the work's thread, while it runs
    HANDLE m_hUp;     // set once the window is up, while the work runs
    std::atomic<bool> m_bWorkEnded;  // set by the work's thread as it ends
    std::atomic<DWORD> m_nFiles;  // written by the work, read by the window's thread
    std::atomic<DWORD64> m_cbBytes;  // read only once the work has ended
};

// n in decimal, with a comma between groups of three digits: "1,234,567".
CString GroupedNumber(DWORD64 n);
