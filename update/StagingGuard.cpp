#include "StagingGuard.h"

#include <cstring>

#include "CFolder.h"
#include "EntryHold.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "KnownFolders.h"
#include "Log.h"
#include "StagingHold.h"
#include "TreeWalk.h"

namespace {
const char kRootRefused[] = "staging folder refused: %s: it is a volume root";

// The system's wildcards: a name that holds one may be opened as whatever it matches first, and
// Windows's listing also takes < > and " as patterns. Only the \\?\ prefix may hold a "?".
bool HoldsWildcard(const char* pszPath) {
    const char* p = pszPath;
    auto IsSep = [](char c) { return c == '\\' || c == '/'; };
    if (IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3])) p += 4;
    for (; *p; p = NextPathChar(p)) {
        char c = *p;
        if (c == '*' || c == '?' || c == '<' || c == '>' || c == '"') return true;
    }
    return false;
}
}  // namespace

BOOL StagingNameAllowed(const char* pszStaging) {
    if (HoldsWildcard(pszStaging)) {
        LogLine("staging folder refused: %s: it holds a wildcard character (* ? < > \")", pszStaging);
        return FALSE;
    }
    if (IsVolumeRoot(pszStaging)) {
        LogLine(kRootRefused, pszStaging);
        return FALSE;
    }
    return TRUE;
}

BOOL StagingFolderAllowed(const char* pszStaging, const CStagingHold& held) {
    if (held.IsVolumeRoot()) {
        LogLine(kRootRefused, pszStaging);
        return FALSE;
    }
    // Each folder as the system gave it when first asked; one that it cannot give is skipped.
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        CString strOwn, strWithin;
        KnownFolderKeys(nFolder, strOwn, strWithin);
        if (!held.IsIn(strWithin)) continue;
        const char* pszHow = strcmp(strOwn, held.Key()) == 0 ? "is" : "holds";
        LogLine("staging folder refused: %s: it %s the known folder %s", pszStaging, pszHow,
                (const char*)KnownFolderPath(nFolder));
        return FALSE;
    }
    return TRUE;
}

namespace {
// A staging folder that is not there has no identity: by the canonical texts alone.
BOOL MissingFolderAllowed(const char* pszStaging) {
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        CString strFolder = KnownFolderPath(nFolder);
        if (strFolder.IsEmpty() || !PathTextHolds(pszStaging, strFolder)) continue;
        const char* pszHow = PathTextHolds(strFolder, pszStaging) ? "is" : "holds";
        LogLine("staging folder refused: %s: it %s the known folder %s", pszStaging, pszHow, (const char*)strFolder);
        return FALSE;
    }
    return TRUE;
}
}  // namespace

BOOL StagingFolderAllowed(const char* pszStaging) {
    if (!StagingNameAllowed(pszStaging)) return FALSE;
    CFolder folder;
    CStagingHold held;
    if (!folder.OpenPath(pszStaging, 0) || !held.Take(folder)) return MissingFolderAllowed(pszStaging);
    held.Locate();
    return StagingFolderAllowed(pszStaging, held);
}

namespace {
// Whether the current folder is the staging folder or lies inside it: by the held folder's
// identity against the current folder's handle and those above it, else by their paths. The
// handles' final paths (links resolved) go first, since they ask the volume nothing: a current
// folder whose final path lies outside the staging folder's is not in it.
bool HoldsCurrent(const char* pszStaging, const CString& strCurrent, const CStagingHold* pHeld) {
    if (!pHeld) return FolderHolds(pszStaging, strCurrent) != FALSE;
    CFolder current;
    if (!current.OpenFolder(strCurrent)) return false;
    CString strHeld = pHeld->Folder().FinalPath(), strFinal = current.FinalPath();
    if (!strHeld.IsEmpty() && !strFinal.IsEmpty() && !PathTextHolds(strHeld, strFinal)) return false;
    return pHeld->IsIn(FolderChainKeys(current)) != FALSE;
}

// A batch file in the staging folder starts the launcher there, and no process's current
// folder can be removed: the launcher's goes to the installation, where the program then starts.
void LeaveStagingFolder(const char* pszStaging, const char* pszInstall, const CStagingHold* pHeld) {
    CString strCurrent = CurrentFolder();
    if (strCurrent.IsEmpty() || !HoldsCurrent(pszStaging, strCurrent, pHeld)) return;
    if (MakeCurrentFolder(pszInstall))
        LogLine("current folder moved out of the staging folder: %s -> %s", (const char*)strCurrent, pszInstall);
    else
        LogFailure("leave the staging folder", strCurrent, LastSystemError());
}
}  // namespace

BOOL RemoveStagingFolder(const char* pszStaging, const char* pszInstall, const WalkRules* pRules) {
    const CStagingHold* pHeld = pRules && pRules->pHeld && pRules->pHeld->IsOpen() ? pRules->pHeld : nullptr;
    LeaveStagingFolder(pszStaging, pszInstall, pHeld);
    // The removal's failed entries read like the copy's: a line says whose they were.
    if (RemoveTree(pszStaging, pRules)) {
        LogLine("staging folder removed: %s", pszStaging);
        return TRUE;
    }
    LogLine("removing the staging folder: %s: failed, the entries above stay", pszStaging);
    // The command processor of that batch file may still stand in it, which only a sharing
    // violation on the folder itself shows.
    CFolder folder;
    BOOL bOpen = pHeld && pHeld->IsOpen() ? folder.OpenAgain(pHeld->Folder(), CFolder::kDelete)
                                          : folder.OpenPath(pszStaging, CFolder::kDelete);
    if (!bOpen && HoldOfError(LastSystemError()) == kHoldSharing)
        LogLine("staging folder kept: %s: it is another program's current folder, or that program holds it open",
                pszStaging);
    return FALSE;
}
