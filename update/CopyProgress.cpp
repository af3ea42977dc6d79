#include "CopyProgress.h"

#include "CProgressWnd.h"
#include "Log.h"
#include "Texts.h"
#include "TreeWalk.h"
#include "UpdateWindow.h"

namespace {
struct CopyJob {
    const char* pszSource;
    const char* pszTarget;
    CProgressWnd* pWnd;
    const WalkRules* pRules;
};

void FileCopied(void* pContext, DWORD64 cbSize) { static_cast<CProgressWnd*>(pContext)->FileDone(cbSize); }
void WindowUp(void* pContext) { static_cast<CProgressWnd*>(pContext)->WaitUntilUp(); }

// On the work's thread.
BOOL RunCopy(void* pContext) {
    CopyJob* pJob = static_cast<CopyJob*>(pContext);
    CopyHook hook = {FileCopied, pJob->pWnd, WindowUp};
    return CopyTree(pJob->pszSource, pJob->pszTarget, &hook, pJob->pRules);
}
}  // namespace

BOOL CopyWithProgress(int nAttempt, const char* pszStagingFolder, const char* pszInstallPath, DWORD nTotal,
                      const WalkRules* pRules) {
    // Ending the session halfway would leave an installation half old and half new.
    CProgressWnd wnd(IDD_UPDATE_PROGRESS, IDC_UPDATE_BAR, IDC_UPDATE_COUNT, IDS_SHUTDOWN_REASON);
    CopyJob job = {pszStagingFolder, pszInstallPath, &wnd, pRules};
    BOOL bCopied = wnd.Run(RunCopy, &job, nTotal);
    LogCopied(nAttempt, bCopied, wnd.Files(), wnd.Bytes(), wnd.ElapsedMs());
    return bCopied;
}

void LogCopied(int nAttempt, BOOL bCopied, DWORD nFiles, DWORD64 cbBytes, DWORD dwMs) {
    // The count is of the new files written beside their targets: a failed attempt removes them again.
    LogLine("attempt %d: %s: %s written%s, %s bytes in %d ms", nAttempt, bCopied ? "copied" : "failed",
            (const char*)CProgressWnd::CountText(nFiles, 0), bCopied ? "" : ", none kept",
            (const char*)GroupedNumber(cbBytes), (int)dwMs);
}
