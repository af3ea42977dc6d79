#include "UpdateFlow.h"

#include "CopyProgress.h"
#include "Elevation.h"
#include "FailedFiles.h"
#include "FileSystem.h"
#include "Log.h"
#include "ShellLauncher.h"
#include "SpaceCheck.h"
#include "StagingGuard.h"
#include "TreeWalk.h"
#include "UpdateLock.h"
#include "RunAs.h"

namespace {
// Up to MAX_PATH - 1 characters in any script: three bytes a UTF-16 unit at most in UTF-8.
const DWORD kInstallPathBytes = 3 * MAX_PATH;
// The installation folder, zero-terminated; emptied by every lookup.
char g_szInstallPath[kInstallPathBytes];

const char kNotice[] = "ORVEX will now update your installation.  Ensure that all ORVEX applications are closed.";
const char kFailure[] =
    "ORVEX was unable to update all of the files in the installation.  This probably means that one of "
    "the ORVEX applications is currently running.  If this is the case, close them and try again.  "
    "Alternatively, you may manually copy the files from %s to %s.%s\n\nTry again?";
const char kInstallKey[] = "HKLM\\Software\\Volcor\\ORVEX";  // as the log names it

// Whether the folder's text ends in a blank or a dot, before one trailing separator: the
// system's plain form would drop them, and the \\?\ form that the walks use would not, so
// the two would name different folders.
bool EndsInBlankOrDot(const char* psz, DWORD n) {
    if (n > 0 && (psz[n - 1] == '\\' || psz[n - 1] == '/')) n--;
    return n > 0 && (psz[n - 1] == ' ' || psz[n - 1] == '.');
}

// The environment references of the zero-terminated text at psz (kInstallPathBytes), expanded
// in place, n its new length; false, with the text unchanged, when the result would not fit.
bool Expanded(char* psz, DWORD& n) {
    char szExpanded[kInstallPathBytes];
    DWORD cb = ExpandEnvironmentStringsA(psz, szExpanded, sizeof szExpanded);
    if (cb == 0 || cb > sizeof szExpanded) return false;
    for (n = 0; szExpanded[n]; n++) psz[n] = szExpanded[n];
    psz[n] = 0;
    return true;
}

// The installpath value of the open key into g_szInstallPath, when it holds a folder; the log
// says why when it does not.
void ReadInstallPath(HKEY hKey) {
    BYTE abData[kInstallPathBytes];
    abData[0] = 0;
    DWORD cbData = sizeof abData;
    DWORD dwType;
    LONG lQuery = RegQueryValueExA(hKey, "installpath", nullptr, &dwType, abData, &cbData);
    if (lQuery != ERROR_SUCCESS) {
        LogFailure("read value", "installpath", (DWORD)lQuery);
        if (lQuery == ERROR_MORE_DATA) LogLine("installpath: %d bytes", (int)cbData);
        return;
    }
    // Up to the first zero byte, never past the bytes reported; a text of MAX_PATH characters
    // or more, or one without room for the terminator, counts as not found.
    DWORD cbLimit = cbData < sizeof abData ? cbData : (DWORD)sizeof abData;
    DWORD n = 0;
    while (n < cbLimit && abData[n]) n++;
    char szText[kInstallPathBytes];
    bool bFits = n < sizeof szText;
    for (DWORD i = 0; bFits && i < n; i++) szText[i] = (char)abData[i];
    if (bFits) szText[n] = 0;
    // Installers write paths with references such as %ProgramFiles%.
    if (bFits && n > 0 && dwType == REG_EXPAND_SZ && !Expanded(szText, n)) {
        LogLine("installpath: %s expands to more than %d bytes", szText, (int)sizeof szText);
        return;
    }
    int nChars = bFits ? PathCharCount(szText, (int)n) : -1;  // -1: not valid in the code page
    if (nChars <= 0 || nChars >= MAX_PATH) {
        LogLine("installpath: no folder in %d bytes", (int)cbData);
        return;
    }
    // An installation folder is always absolute: a relative one would be taken against
    // whatever folder the launcher was started in.
    if (!IsAbsolutePath(szText)) {
        LogLine("installpath: not an absolute folder: %s", szText);
        return;
    }
    if (EndsInBlankOrDot(szText, n)) {
        LogLine("installpath: ends in a blank or a dot: %s", szText);
        return;
    }
    for (DWORD i = 0; i <= n; i++) g_szInstallPath[i] = szText[i];
}

void StartMainProgram(const char* pszInstallPath, ProgramStart eStart) {
    CString strCommandLine = CString("\"") + pszInstallPath + "\\bin\\orvex.exe\"";
    if (eStart == kProgramThisRun) {
        RunCommandLine(strCommandLine);
        return;
    }
    DWORD dwError = StartAtUserLevel(strCommandLine);
    if (dwError)
        LogFailure("start", strCommandLine, dwError);
    else
        LogLine("started: %s", (const char*)strCommandLine);
}
}  // namespace

const char* GetInstallPath() {
    g_szInstallPath[0] = 0;
    HKEY hKey;
    LONG lOpen = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey + 5, 0, KEY_READ, &hKey);  // after "HKLM\"
    if (lOpen != ERROR_SUCCESS) {
        LogFailure("open key", kInstallKey, (DWORD)lOpen);
        return nullptr;
    }
    ReadInstallPath(hKey);
    RegCloseKey(hKey);
    if (g_szInstallPath[0]) LogLine("installation folder: %s", g_szInstallPath);
    return g_szInstallPath[0] ? g_szInstallPath : nullptr;
}

namespace {
enum AttemptEnd { kEndCopied, kEndFailed, kEndGivenUp };

// One attempt, from the staging folder's check to the copy's end; given up when the disk is
// short and the user would not try again.
AttemptEnd RunAttempt(CWnd* pOwner, int nAttempt, const char* pszStagingFolder, const char* pszInstallPath,
                      CUpdateLock& lock) {
    ForgetFailedFiles();
    // Another run's update of either folder fails the attempt before anything is looked at.
    if (!lock.Claim(pszStagingFolder, pszInstallPath)) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndFailed;
    }
    // A staging folder that must not be emptied fails the attempt before anything is touched.
    if (!StagingFolderAllowed(pszStagingFolder)) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndFailed;
    }
    // Before the attempt's first write: an update that does not fit is not begun. The
    // check's count of the staged files gives the progress window its fraction.
    SpaceCheck space = WaitForSpace(pOwner, pszStagingFolder, pszInstallPath);
    if (space.verdict == kSpaceShort) return kEndGivenUp;
    BOOL bCopied = CopyWithProgress(nAttempt, pszStagingFolder, pszInstallPath, space.measure.nFiles);
    return bCopied ? kEndCopied : kEndFailed;
}
}  // namespace

void ApplyUpdate(CWnd* pOwner, const char* pszStagingFolder) {
    CUpdateLock lock;
    CUpdateElevation elevation(pszStagingFolder, lock);  // a relaunch, or a run that may ask for one
    if (!elevation.IsRelaunch()) pOwner->MessageBoxA(kNotice, "Update", MB_OK | MB_ICONINFORMATION);
    const char* pszInstallPath = GetInstallPath();
    if (!pszStagingFolder || !pszInstallPath) return;
    for (int nAttempt = 1;; nAttempt++) {
        LogLine("attempt %d", nAttempt);
        AttemptEnd end = RunAttempt(pOwner, nAttempt, pszStagingFolder, pszInstallPath, lock);
        if (end == kEndGivenUp) return;
        // A refusal may bring the relaunch, which has then done the copy.
        CUpdateElevation::Step step = elevation.AfterAttempt(end == kEndCopied, pszInstallPath);
        if (step.bRemove) RemoveTree(pszStagingFolder);
        if (step.eStart != kProgramNone) StartMainProgram(pszInstallPath, step.eStart);
        if (!step.bAsk) return;
        CString strText;
        // The programs that hold the files, where the system names them, before the question.
        strText.Format(kFailure, pszStagingFolder, pszInstallPath, (const char*)InUseLine());
        // Yes alone tries again: No ends the flow, and so does 0, a box that could not be shown.
        int nAnswer = pOwner->MessageBoxA(strText, "Error", MB_YESNO | MB_ICONEXCLAMATION);
        LogAnswer("try again?", nAnswer);
        if (nAnswer != IDYES) return;
    }
}
