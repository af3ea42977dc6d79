#include "Elevation.h"

#include "CProgressWnd.h"
#include "FailedFiles.h"
#include "FileSystem.h"
#include "Log.h"
#include "RunAs.h"
#include "resource.h"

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

// The relaunch's exit status: 0 when it laid the staging tree over the installation.
int g_nExitStatus = 0;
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

CString RelaunchParameters(const CString& strFolder) {
    int n = strFolder.GetLength();
    // A quote would end the token; blanks at the end of a quoted part are dropped.
    if (n == 0 || strFolder.GetAt(n - 1) == ' ') return CString();
    for (int i = 0; i < n; i++)
        if (strFolder.GetAt(i) == '"') return CString();
    return "-install \"" + strFolder + "\"";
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

void RecordFailedEntry(const char* pszOperation, const char* pszPath, DWORD dwError, const char* pszShown) {
    LogFailure(pszOperation, pszShown ? pszShown : pszPath, dwError);
    NoteFailedFile(pszPath, dwError);
    if (g_strDenied.IsEmpty() && IsAccessDenied(dwError)) g_strDenied = pszPath;
}

CUpdateElevation::CUpdateElevation(const char* pszStagingFolder)
    : m_pszStagingFolder(pszStagingFolder), m_bElevated(IsProcessElevated() != FALSE), m_bRelaunchUpdated(false) {
    RelaunchMarkName(CanonicalPath(pszStagingFolder ? pszStagingFolder : ""), m_szMark);
    m_bRelaunch = MarkHeld(m_szMark) != FALSE;
    g_nExitStatus = m_bRelaunch;  // a relaunch has not updated until it has
    if (m_bRelaunch) LogLine("relaunched by a waiting run");
}

CUpdateElevation::Step CUpdateElevation::AfterAttempt(BOOL bCopied) {
    AttemptResult eAttempt = bCopied ? kAttemptCopied : g_strDenied.IsEmpty() ? kAttemptFailed : kAttemptDenied;
    ElevationCase c = {m_bElevated, eAttempt, m_bRelaunch, kRunasStarted};
    ElevationOutcome o = DecideElevation(c);
    if (o.bRelaunch) {
        LogLine("elevation asked for: %s was refused", (const char*)g_strDenied);
        c.eRunas = Relaunch();
        o = DecideElevation(c);
    }
    g_strDenied.Empty();  // the next attempt records its own
    if (m_bRelaunch && bCopied) g_nExitStatus = 0;
    return {o.eStarter == kStartThisRun || (o.eStarter == kStartAfterRelaunch && m_bRelaunchUpdated), o.bBox};
}

RunasResult CUpdateElevation::Relaunch() {
    CString strParameters = RelaunchParameters(CanonicalPath(m_pszStagingFolder));
    const char* pszWhat = strParameters.IsEmpty() ? m_pszStagingFolder : (const char*)strParameters;
    LogLine("relaunch: %s", pszWhat);
    HANDLE hMark = nullptr;
    DWORD dwExit = 0;
    DWORD dwError = ERROR_BAD_PATHNAME;  // for the relaunch: no command line gives it this folder
    if (!strParameters.IsEmpty()) {
        // Without the mark the relaunch would not know itself, and might ask again.
        hMark = HoldMark(m_szMark);
        // A window of this run's own owns the prompt and shows while the relaunch works.
        CProgressWnd waiting(IDD_UPDATE_PROGRESS, IDC_UPDATE_BAR, IDC_UPDATE_COUNT);
        dwError = hMark ? RunElevated(strParameters, waiting.ShowWaiting(), &dwExit) : LastSystemError();
        waiting.Close();
    }
    if (hMark) ReleaseMark(hMark);
    if (dwError) {
        LogFailure("relaunch", pszWhat, dwError);  // ERROR_CANCELLED: the prompt was refused
        return dwError == ERROR_CANCELLED ? kRunasCancelled : kRunasFailed;
    }
    m_bRelaunchUpdated = dwExit == 0;
    LogLine("relaunch ended: %d", (int)dwExit);
    return kRunasStarted;
}

int UpdateExitStatus() { return g_nExitStatus; }
