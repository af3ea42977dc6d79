#include "Elevation.h"

#include "CFolder.h"
#include "CProgressWnd.h"
#include "FailedFiles.h"
#include "FileSystem.h"
#include "Log.h"
#include "StagingHold.h"
#include "RunAs.h"
#include "UpdateWindow.h"
#include "UserSide.h"

namespace {
const signed char kAny = -1;

// One row of the decision: a value of each input, or kAny, and what follows.
struct Row {
    signed char nElevated, nAttempt, nRelaunch, nRunas;
    bool bRelaunch, bBox;
    signed char nStarter;
};

// The first row that matches decides. Only a first run that is not elevated asks; a relaunch
// never does, whatever its token, so that runas giving a limited token again cannot loop.
const Row kRows[] = {
    // elevated  attempt         relaunch  runas           relaunch  box    starter
    {kAny,       kAttemptCopied, false,    kAny,           false,    false, kStartThisRun},
    {kAny,       kAttemptCopied, true,     kAny,           false,    false, kStartNone},  // the waiting run starts it
    {false,      kAttemptDenied, false,    kRunasStarted,  true,     false, kStartAfterRelaunch},
    {false,      kAttemptDenied, false,    kAny,           true,     true,  kStartNone},  // refused: as before
    {kAny,       kAny,           kAny,     kAny,           false,    true,  kStartNone},
};

bool Matches(int nRow, int nValue) { return nRow == kAny || nRow == nValue; }

struct FinishRow {
    signed char nByRelaunch, nRelaunch, nInside;
    bool bRemove;
    ProgramStart eStart;
};

// The first row that matches decides. The program is started by a run at the user's level
// alone: a relaunch leaves it to its waiting run, which also removes a staging folder that its
// user can change. Only one inside the installation is the relaunch's to remove.
const FinishRow kFinishRows[] = {
    // by relaunch  relaunch  inside  remove  start
    {true,          kAny,     false,  true,   kProgramThisRun},  // with the user's own rights
    {true,          kAny,     true,   false,  kProgramThisRun},  // the relaunch removed it
    {false,         true,     true,   true,   kProgramNone},
    {false,         true,     false,  false,  kProgramNone},     // left to the waiting run
    {false,         false,    kAny,   true,   kProgramThisRun},
};

struct RunRow {
    signed char nElevated, nLinked, nWaiting, nMark;
    RunKind eKind;
};

// The first row that matches decides.
const RunRow kRunRows[] = {
    // elevated  linked  waiting parent  mark   kind
    {true,       true,   true,           kAny,  kRunRelaunch},
    {true,       true,   false,          kAny,  kRunAlone},
    {kAny,       kAny,   kAny,           true,  kRunRelaunch},  // by the mark: never asks again
    {kAny,       kAny,   kAny,           kAny,  kRunFirst},
};

// "0x" and eight hexadecimal digits, as Windows writes a status.
CString HexStatus(DWORD dw) {
    static const char kHex[] = "0123456789ABCDEF";
    char sz[11] = {'0', 'x'};
    for (int i = 9; i >= 2; i--, dw >>= 4) sz[i] = kHex[dw & 15];
    sz[10] = 0;
    return CString(sz);
}

// The exit status: 0 when the staging tree lies over the installation.
int g_nExitStatus = kStatusUpdated;
// What this run is (IdentifyRun), and why when its parent is no waiting run.
RunKind g_eKind = kRunFirst;
const char* g_pszNotWaiting = nullptr;
bool g_bElevated = false;
bool g_bLinked = false;
// The first entry of the current attempt that was refused as access denied.
CString g_strDenied;
}  // namespace

ElevationOutcome DecideElevation(const ElevationCase& c) {
    const Row* p = kRows;
    while (!(Matches(p->nElevated, c.bElevated) && Matches(p->nAttempt, c.eAttempt) &&
             Matches(p->nRelaunch, c.bRelaunch) && Matches(p->nRunas, c.eRunas)))
        p++;  // the last row matches everything
    return {p->bRelaunch, p->bBox, (MainProgramStarter)p->nStarter};
}

FinishOutcome DecideFinish(const FinishCase& c) {
    const FinishRow* p = kFinishRows;
    while (!(Matches(p->nByRelaunch, c.bByRelaunch) && Matches(p->nRelaunch, c.bRelaunch) && Matches(p->nInside, c.bInside)))
        p++;  // the last row matches every run that did the copy itself
    return {p->bRemove, p->eStart};
}

RunKind DecideRun(const RunCase& c) {
    const RunRow* p = kRunRows;
    while (!(Matches(p->nElevated, c.bElevated) && Matches(p->nLinked, c.bLinked) &&
             Matches(p->nWaiting, c.bWaitingParent) && Matches(p->nMark, c.bMarkHeld)))
        p++;  // the last row matches everything
    return p->eKind;
}

const char* WhyNotWaiting(const ParentFacts& f) {
    if (!f.bOpened) return "its parent process cannot be opened";
    if (!f.bSameImage) return "its parent process does not run this program's file";
    if (!f.bStartedBefore) return "its parent process started after it";
    if (!f.bRunning) return "its parent process has ended";
    if (!f.bToken) return "its parent process's token cannot be had";
    return nullptr;
}

BOOL LogsWithUsersRights() { return g_eKind == kRunRelaunch && g_bLinked && !LookAtParent().bOtherAccount; }

RunKind IdentifyRun(const char* pszStagingFolder) {
    NoteOwnImage();
    g_bElevated = IsProcessElevated() != FALSE;
    g_bLinked = g_bElevated && HasLinkedToken();
    RunCase c = {g_bElevated, g_bLinked, false, false};
    if (g_bElevated && g_bLinked) {
        g_pszNotWaiting = WhyNotWaiting(LookAtParent());
        c.bWaitingParent = g_pszNotWaiting == nullptr;
    } else {
        char szMark[48];
        RelaunchMarkName(CanonicalPath(pszStagingFolder ? pszStagingFolder : ""), szMark);
        c.bMarkHeld = MarkHeld(szMark) != FALSE;
    }
    g_eKind = DecideRun(c);
    return g_eKind;
}

RelaunchEnd DecideRelaunchEnd(DWORD dwExitCode) {
    if (dwExitCode == 0) return {kRunasStarted, true};
    // 1: it did not update, and its user has answered its own box. STILL_ACTIVE: it may still
    // be at work, so no second one is started beside it.
    if (dwExitCode == 1 || dwExitCode == STILL_ACTIVE) return {kRunasStarted, false};
    return {kRunasFailed, false};
}

CString RelaunchParameters(const CString& strFolder) {
    int n = strFolder.GetLength();
    // A quote would end the token; blanks at the end of a quoted part are dropped.
    if (n == 0 || strFolder.GetAt(n - 1) == ' ') return CString();
    for (int i = 0; i < n; i++)
        if (strFolder.GetAt(i) == '"') return CString();
    return "-install \"" + strFolder + "\"";
}

CString StagingFinalPath(const char* pszFolder) {
    CFolder folder;
    if (!pszFolder || !folder.OpenPath(pszFolder, 0) || !folder.IsFolder()) return CString();
    return folder.FinalPath();
}

void RelaunchMarkName(const CString& strFolder, char (&szName)[48]) {
    // FNV-1a of the absolute folder: the relaunch gets that same text as its folder.
    DWORD dwHash = 2166136261u;
    for (const char* p = strFolder; *p; p++) dwHash = (dwHash ^ (BYTE)*p) * 16777619u;
    const char kPrefix[] = "Local\\ORVEX-relaunch-";
    const int n = sizeof kPrefix - 1;
    lstrcpyA(szName, kPrefix);
    // Eight letters, one for each 4 bits.
    for (int i = n + 7; i >= n; i--, dwHash >>= 4) szName[i] = (char)('a' + (dwHash & 15));
    szName[n + 8] = 0;
}

void RecordFailedEntry(const char* pszOperation, const char* pszPath, DWORD dwError, const char* pszShown,
                       BOOL bStagingSide) {
    LogEntryFailure(pszOperation, pszShown ? pszShown : pszPath, dwError);
    NoteFailedFile(pszPath, dwError);
    if (g_strDenied.IsEmpty() && IsAccessDenied(dwError) && !bStagingSide) g_strDenied = pszPath;
}

CUpdateElevation::CUpdateElevation(const char* pszStagingFolder, CUpdateLock& lock)
    : m_pszStagingFolder(pszStagingFolder),
      m_strCanonical(CanonicalPath(pszStagingFolder ? pszStagingFolder : "")),
      m_lock(lock),
      m_eKind(IdentifyRun(pszStagingFolder)),
      m_bElevated(g_bElevated),
      m_bRelaunchUpdated(false) {
    RelaunchMarkName(m_strCanonical, m_szMark);
    g_nExitStatus = IsRelaunch() ? kStatusNotUpdated : kStatusUpdated;  // a relaunch has not updated until it has
    if (IsRelaunch()) LogLine("relaunched by a waiting run%s", g_bLinked ? ": its parent process" : "");
    if (IsAlone()) LogLine("elevated with no waiting run: %s", g_pszNotWaiting);
}

void CUpdateElevation::EndAlone() {
    g_nExitStatus = kStatusNoWaitingRun;
    CString strParameters = RelaunchParameters(m_strCanonical);
    if (strParameters.IsEmpty()) {
        LogLine("not started again at the user's level: no command line gives this staging folder back");
        return;
    }
    DWORD dwExit = 0;
    DWORD dwError = RestartThroughShell(strParameters, &dwExit);
    if (dwError) {
        LogFailure("start again at the user's level", strParameters, dwError);
        return;
    }
    LogLine("started again at the user's level: %s", (const char*)strParameters);
    // Its status is this run's; a wait that failed is none of the statuses.
    if (dwExit != STILL_ACTIVE) g_nExitStatus = (int)dwExit;
    LogLine("the run at the user's level ended: %d", (int)dwExit);
}

BOOL CUpdateElevation::MayGoOn() const {
    if (!IsRelaunch() || !g_bLinked || ParentRunning()) return TRUE;
    LogLine("the waiting run has ended: nothing more is done");
    return FALSE;
}

WalkRules CUpdateElevation::Rules() const {
    return {IsRelaunch() && m_bElevated, IsRelaunch() ? (const char*)m_strCanonical : nullptr};
}

CUpdateElevation::Step CUpdateElevation::AfterAttempt(BOOL bCopied, const char* pszInstallPath,
                                                       const CStagingHold& held) {
    AttemptResult eAttempt = bCopied ? kAttemptCopied : g_strDenied.IsEmpty() ? kAttemptFailed : kAttemptDenied;
    ElevationCase c = {m_bElevated, eAttempt, IsRelaunch() != FALSE, kRunasStarted};
    ElevationOutcome o = DecideElevation(c);
    // Judged before a relaunch that may remove the folder: by the attempt's held folder, when
    // it could be opened; an attempt that failed before has no copy to finish.
    bool bInside;
    if (held.IsOpen()) {
        bInside = held.Place() == kPlaceInside;
    } else {
        CUserSide user;
        bInside = FolderHolds(pszInstallPath, m_pszStagingFolder) != FALSE;
    }
    if (o.bRelaunch) {
        LogLine("elevation asked for: %s was refused", (const char*)g_strDenied);
        c.eRunas = Relaunch(held);
        o = DecideElevation(c);
    }
    g_strDenied.Empty();  // the next attempt records its own
    if (IsRelaunch() && bCopied) g_nExitStatus = kStatusUpdated;
    Step step = {FALSE, kProgramNone, o.bBox};
    bool bByRelaunch = !bCopied && o.eStarter == kStartAfterRelaunch && m_bRelaunchUpdated;
    if (!bCopied && !bByRelaunch) return step;
    FinishOutcome f = DecideFinish({bByRelaunch, IsRelaunch() != FALSE, bInside});
    step.bRemove = f.bRemove;
    step.eStart = f.eStart;
    // The relaunch had the folders; another update may have taken one since it ended.
    if (bByRelaunch && step.bRemove && !m_lock.Reclaim()) {
        LogLine("staging folder kept: %s", m_pszStagingFolder);
        step.bRemove = FALSE;
    }
    return step;
}

RunasResult CUpdateElevation::Relaunch(const CStagingHold& held) {
    // The folder as the attempt's handle names it, not as it was spelled: the relaunch refuses
    // any other, so a link put on the way to it while the prompt waits leads nowhere.
    CString strFinal = held.IsOpen() && held.Folder().IsFolder() ? held.Folder().FinalPath() : StagingFinalPath(m_pszStagingFolder);
    CString strParameters = strFinal.IsEmpty() ? CString() : RelaunchParameters(strFinal);
    // Named from that same text, as the relaunch names it from the folder that it is given.
    RelaunchMarkName(CanonicalPath(strFinal), m_szMark);
    const char* pszWhat = strParameters.IsEmpty() ? m_pszStagingFolder : (const char*)strParameters;
    LogLine("relaunch: %s", pszWhat);
    HANDLE hMark = nullptr;
    DWORD dwExit = 0;
    m_lock.Release();  // the relaunch's update is this run's
    DWORD dwError = ERROR_BAD_PATHNAME;  // for the relaunch: no command line gives it this folder
    if (!strParameters.IsEmpty()) {
        // Without the mark the relaunch would not know itself, and might ask again.
        hMark = HoldMark(m_szMark);
        // A window of this run's own owns the prompt and shows while the relaunch works.
        CProgressWnd waiting(IDD_UPDATE_PROGRESS, IDC_UPDATE_BAR, IDC_UPDATE_COUNT);
        // The relaunch writes its own block meanwhile: this run's lines stay out of it.
        if (hMark) LogPause("the elevated relaunch");
        dwError = hMark ? RunElevated(strParameters, waiting.ShowWaiting(), &dwExit) : LastSystemError();
        if (hMark) LogResume("the elevated relaunch");
        waiting.Close();
    }
    if (hMark) ReleaseMark(hMark);
    if (dwError) {
        LogFailure("relaunch", pszWhat, dwError);  // ERROR_CANCELLED: the prompt was refused
        return dwError == ERROR_CANCELLED ? kRunasCancelled : kRunasFailed;
    }
    RelaunchEnd end = DecideRelaunchEnd(dwExit);
    m_bRelaunchUpdated = end.bUpdated;
    g_nExitStatus = end.bUpdated ? kStatusUpdated : kStatusNotUpdated;
    if (dwExit <= 1)
        LogLine("relaunch ended: %d", (int)dwExit);
    else if (dwExit == STILL_ACTIVE)
        LogLine("relaunch ended: %s: its end could not be awaited, and it may still run", (const char*)HexStatus(dwExit));
    else
        LogLine("relaunch ended: %s: it did not finish", (const char*)HexStatus(dwExit));
    return end.eRunas;
}

int UpdateExitStatus() { return g_nExitStatus; }

void SetUpdateStatus(UpdateStatus eStatus) {
    // What a relaunch's waiting run reads: updated, or not.
    g_nExitStatus = g_eKind == kRunRelaunch && eStatus != kStatusUpdated ? kStatusNotUpdated : eStatus;
}
