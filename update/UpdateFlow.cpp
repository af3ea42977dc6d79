#include "UpdateFlow.h"

#include "CopyProgress.h"
#include "CopyTransaction.h"
#include "Elevation.h"
#include "FailedFiles.h"
#include "FileSystem.h"
#include "KnownFolders.h"
#include "Log.h"
#include "ShellLauncher.h"
#include "SpaceCheck.h"
#include "StagingGuard.h"
#include "StagingHold.h"
#include "SystemVariables.h"
#include "Texts.h"
#include "TreeWalk.h"
#include "UserSide.h"
#include "UpdateLock.h"
#include "Workers.h"
#include "RunAs.h"

namespace {
// Up to MAX_PATH - 1 characters in any script: three bytes a UTF-16 unit at most in UTF-8.
const DWORD kInstallPathBytes = 3 * MAX_PATH;
// The installation folder, zero-terminated; emptied by every lookup.
char g_szInstallPath[kInstallPathBytes];

const char kInstallKey[] = "HKLM\\Software\\Volcor\\ORVEX";  // as the log names it

// Whether the folder's text ends in a blank or a dot, before one trailing separator: the
// system's plain form would drop them, and the \\?\ form that the walks use would not, so
// the two would name different folders.
bool EndsInBlankOrDot(const char* psz, DWORD n) {
    int nLast = LastCharStart(psz, (int)n);
    if (nLast >= 0 && nLast == LastPathSeparator(psz, (int)n)) nLast = LastCharStart(psz, nLast);
    return nLast >= 0 && (psz[nLast] == ' ' || psz[nLast] == '.');
}

// A registry view of the key: the 32-bit one, where a 32-bit installer writes, comes first.
struct RegistryView {
    DWORD dwFlag;
    const char* pszName;
    bool bNative;  // a 64-bit installer's, whose %ProgramFiles% is the system's own
};
const RegistryView kViews[] = {{KEY_WOW64_32KEY, "32-bit", false}, {KEY_WOW64_64KEY, "64-bit", true}};

// What a 64-bit program reads for each of these (the folder that the system sets the second
// from, else that variable); a 32-bit one reads the (x86) folders.
struct NativeName {
    const char* pszName;
    const char* pszVariable;
    NativeFolder folder;
};
const NativeName kNativeNames[] = {{"ProgramFiles", "ProgramW6432", kNativeProgramFiles},
                                   {"CommonProgramFiles", "CommonProgramW6432", kNativeCommonFiles}};

bool AsciiNamesEqual(const char* pszA, int cchA, const char* pszB) {
    int i = 0;
    for (; i < cchA && pszB[i]; i++)
        if ((pszA[i] | 0x20) != (pszB[i] | 0x20)) return false;
    return i == cchA && !pszB[i];
}

// Whether the system defines the variable of the cch bytes at pszName.
bool SystemDefines(const char* pszName, int cch) {
    CString strReference = "%";
    strReference += CString(pszName).Left(cch);
    strReference += "%";
    CString strValue;
    if (ExpandSystemVariables(strReference, kInstallPathBytes, strValue) != 0) return false;
    // Undefined, it comes back as it was.
    bool bSame = strValue.GetLength() == strReference.GetLength();
    for (int i = 0; bSame && i < strValue.GetLength(); i++) bSame = strValue.GetAt(i) == strReference.GetAt(i);
    return !bSame;
}

// The text with its %ProgramFiles% and %CommonProgramFiles% as a 64-bit program reads them,
// where the system has their 64-bit forms. References pair up as the expansion pairs them: a
// name that is not defined keeps its %, and the next % begins a reference again.
CString NativeForm(const char* psz) {
    CString strOut;
    for (const char* p = psz; *p;) {
        const char* pEnd = *p == '%' ? p + 1 : nullptr;
        while (pEnd && *pEnd && *pEnd != '%') pEnd++;
        int cchName = pEnd && *pEnd ? (int)(pEnd - p - 1) : -1;
        if (cchName <= 0 || !SystemDefines(p + 1, cchName)) {
            strOut += CString(p).Left(1);
            p++;
            continue;
        }
        CString strNative;
        for (const NativeName& n : kNativeNames) {
            if (!AsciiNamesEqual(p + 1, cchName, n.pszName)) continue;
            strNative = NativeProgramFolder(n.folder);
            if (strNative.IsEmpty() && SystemDefines(n.pszVariable, lstrlenA(n.pszVariable)))
                strNative = "%" + CString(n.pszVariable) + "%";
        }
        strOut += !strNative.IsEmpty() ? strNative : CString(p).Left(cchName + 2);
        p = pEnd + 1;
    }
    return strOut;
}

// The environment references of the zero-terminated text at psz (kInstallPathBytes), expanded
// in place with the system's variables, n its new length; otherwise the error, with the text
// unchanged (ERROR_INSUFFICIENT_BUFFER: the result would not fit).
DWORD Expanded(char* psz, DWORD& n, bool bNative) {
    CString strExpanded;
    DWORD dwError = ExpandSystemVariables(bNative ? (const char*)NativeForm(psz) : psz, kInstallPathBytes, strExpanded);
    if (dwError) return dwError;
    for (n = 0; strExpanded.GetAt((int)n); n++) psz[n] = strExpanded.GetAt((int)n);
    psz[n] = 0;
    return 0;
}

// The installpath value of the open key into g_szInstallPath, when it holds a folder; the log
// says why when it does not.
void ReadInstallPath(HKEY hKey, bool bNative) {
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
    DWORD dwExpand = bFits && n > 0 && dwType == REG_EXPAND_SZ ? Expanded(szText, n, bNative) : 0;
    if (dwExpand == ERROR_INSUFFICIENT_BUFFER) {
        LogLine("installpath: %s expands to more than %d bytes", szText, (int)sizeof szText);
        return;
    }
    if (dwExpand) {
        LogFailure("expand with the system's variables", szText, dwExpand);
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

// Only a 32-bit process on 64-bit Windows has a second view; elsewhere the flag is ignored
// and would read the one key again.
bool HasNativeView() {
    BOOL bWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64;
}

void StartMainProgram(const char* pszInstallPath) {
    RunCommandLine(CString("\"") + pszInstallPath + "\\bin\\orvex.exe\"");
}
}  // namespace

const char* GetInstallPath() {
    g_szInstallPath[0] = 0;
    // The first view whose key holds a folder gives it.
    for (const RegistryView& view : kViews) {
        if (view.bNative && !HasNativeView()) break;
        HKEY hKey;
        LONG lOpen = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey + 5, 0, KEY_READ | view.dwFlag, &hKey);  // after "HKLM\"
        if (lOpen != ERROR_SUCCESS) {
            LogFailure("open key", CString(kInstallKey) + " (" + view.pszName + " view)", (DWORD)lOpen);
            continue;
        }
        ReadInstallPath(hKey, view.bNative);
        RegCloseKey(hKey);
        if (g_szInstallPath[0]) {
            LogLine("installation folder: %s (%s registry view)", g_szInstallPath, view.pszName);
            return g_szInstallPath;
        }
    }
    return nullptr;
}

namespace {
enum AttemptEnd { kEndCopied, kEndFailed, kEndRefused, kEndGivenUp };

// Every known folder's identities, kept for the run (KnownFolderKeys).
void AskKnownFolders(void*) {
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        CString strOwn, strWithin;
        KnownFolderKeys(nFolder, strOwn, strWithin);
    }
}

// One attempt, from the staging folder's check to the copy's end; given up when the disk is
// short and the user would not try again. The staging folder is opened once, into held, and
// every step takes it from there: none looks its path up again, so none can meet another folder.
AttemptEnd RunAttempt(CWnd* pOwner, int nAttempt, const char* pszStagingFolder, const char* pszInstallPath,
                      CUpdateLock& lock, WalkRules& rules, CStagingHold& held) {
    ForgetFailedFiles();
    // What a cut-off run left half done is finished or undone first, from the installation
    // alone, staging folder or not, while no other run may update the installation.
    if (!lock.ClaimInstallation(pszInstallPath) || !ResumeCutOffCommit(pszInstallPath)) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndFailed;
    }
    // A name that the guard refuses fails the attempt before anything is opened; a folder that
    // cannot be opened, or in the relaunch is not the one that the waiting run named, is a
    // start that the copy could not open, logged as such.
    if (!StagingNameAllowed(pszStagingFolder)) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndRefused;
    }
    if (!held.Open(pszStagingFolder, rules.pszFinalPath, rules.bElevated ? 0 : CFolder::kFollowLink)) {
        LogCopied(nAttempt, FALSE, 0, 0, 0);
        return kEndFailed;
    }
    rules.pHeld = &held;
    // Another run's update of either folder fails the attempt before anything else is looked at.
    if (!lock.Claim(pszStagingFolder, held.Key(), pszInstallPath)) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndFailed;
    }
    // Where it lies, for the guard's root, the copy and the removal: the installation, inside
    // it, holding it, or apart from it.
    held.Judge(pszInstallPath);
    // A staging folder that must not be emptied fails the attempt before anything is touched.
    BOOL bAllowed;
    {
        CUserSide user;  // the system's folders, as the user sees them
        bAllowed = StagingFolderAllowed(pszStagingFolder, held);
    }
    if (!bAllowed) {
        LogLine("attempt %d: failed", nAttempt);
        return kEndRefused;
    }
    // Before the attempt's first write: an update that does not fit is not begun. The
    // check's count of the staged files gives the progress window its fraction.
    SpaceCheck space = WaitForSpace(pOwner, pszStagingFolder, pszInstallPath, rules.pszFinalPath, &held.Folder());
    if (space.verdict == kSpaceShort) return kEndGivenUp;
    BOOL bCopied = CopyWithProgress(nAttempt, pszStagingFolder, pszInstallPath, space.measure.nFiles, &rules);
    return bCopied ? kEndCopied : kEndFailed;
}
}  // namespace

void ApplyUpdate(CWnd* pOwner, const char* pszStagingFolder) {
    CUpdateLock lock;
    CUpdateElevation elevation(pszStagingFolder, lock);  // a relaunch, or a run that may ask for one
    if (elevation.IsAlone()) {
        elevation.EndAlone();
        return;
    }
    if (!elevation.IsRelaunch()) {
        // While the notice waits for the user, the system's folders are asked for the guard
        // (the relaunch asks them as its user, and shows no notice). Nothing else asks for a
        // folder's identity meanwhile.
        CSideTask folders;
        folders.Start(AskKnownFolders, nullptr);
        pOwner->MessageBoxA(LoadText(IDS_UPDATE_NOTICE), LoadText(IDS_CAPTION_UPDATE), MB_OK | MB_ICONINFORMATION);
    }
    const char* pszInstallPath = GetInstallPath();
    if (!pszStagingFolder || !pszInstallPath) {
        SetUpdateStatus(kStatusNoInstallation);
        return;
    }
    for (int nAttempt = 1;; nAttempt++) {
        if (!elevation.MayGoOn()) {
            SetUpdateStatus(kStatusNotUpdated);
            return;
        }
        LogLine("attempt %d", nAttempt);
        WalkRules rules = elevation.Rules();
        CStagingHold held;  // this attempt's alone: the next one opens the folder afresh
        AttemptEnd end = RunAttempt(pOwner, nAttempt, pszStagingFolder, pszInstallPath, lock, rules, held);
        if (end == kEndGivenUp) {
            SetUpdateStatus(kStatusNotUpdated);
            return;
        }
        // A refusal may bring the relaunch, which has then done the copy.
        CUpdateElevation::Step step = elevation.AfterAttempt(end == kEndCopied, pszInstallPath, held);
        if (step.bRemove) RemoveStagingFolder(pszStagingFolder, pszInstallPath, &rules);
        if (step.eStart != kProgramNone) StartMainProgram(pszInstallPath);
        if (!step.bAsk) return;
        held.Close();  // the user may move or mend the folder while the question is up
        // The programs that hold the files, where the system names them, or a staging folder that
        // is not there, before the question.
        CString strText = FormatText(IDS_UPDATE_FAILED, pszStagingFolder, pszInstallPath,
                                     (const char*)FailureLine(pszStagingFolder));
        // Yes alone tries again: No ends the flow, and so does 0, a box that could not be shown.
        int nAnswer = pOwner->MessageBoxA(strText, LoadText(IDS_CAPTION_ERROR), MB_YESNO | MB_ICONEXCLAMATION);
        LogAnswer("try again?", nAnswer);
        if (nAnswer != IDYES) {
            SetUpdateStatus(end == kEndRefused ? kStatusRefused : kStatusNotUpdated);
            return;
        }
    }
}
