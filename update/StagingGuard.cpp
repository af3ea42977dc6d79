#include "StagingGuard.h"

#include "CFolder.h"
#include "EntryHold.h"
#include "FileSystem.h"
#include "KnownFolders.h"
#include "Log.h"
#include "TreeWalk.h"

namespace {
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

BOOL StagingFolderAllowed(const char* pszStaging) {
    if (HoldsWildcard(pszStaging)) {
        LogLine("staging folder refused: %s: it holds a wildcard character (* ? < > \")", pszStaging);
        return FALSE;
    }
    if (IsVolumeRoot(pszStaging)) {
        LogLine("staging folder refused: %s: it is a volume root", pszStaging);
        return FALSE;
    }
    // Each folder as the system gives it now; one that it cannot give is skipped.
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        CString strFolder = KnownFolderPath(nFolder);
        if (strFolder.IsEmpty() || !FolderHolds(pszStaging, strFolder)) continue;
        const char* pszHow = FolderHolds(strFolder, pszStaging) ? "is" : "holds";
        LogLine("staging folder refused: %s: it %s the known folder %s", pszStaging, pszHow, (const char*)strFolder);
        return FALSE;
    }
    return TRUE;
}

namespace {
// A batch file in the staging folder starts the launcher there, and no process's current
// folder can be removed: the launcher's goes to the installation, where the program then starts.
void LeaveStagingFolder(const char* pszStaging, const char* pszInstall) {
    CString strCurrent = CurrentFolder();
    if (strCurrent.IsEmpty() || !FolderHolds(pszStaging, strCurrent)) return;
    if (MakeCurrentFolder(pszInstall))
        LogLine("current folder moved out of the staging folder: %s -> %s", (const char*)strCurrent, pszInstall);
    else
        LogFailure("leave the staging folder", strCurrent, LastSystemError());
}
}  // namespace

BOOL RemoveStagingFolder(const char* pszStaging, const char* pszInstall, const WalkRules* pRules) {
    LeaveStagingFolder(pszStaging, pszInstall);
    // The removal's failed entries read like the copy's: a line says whose they were.
    if (RemoveTree(pszStaging, pRules)) {
        LogLine("staging folder removed: %s", pszStaging);
        return TRUE;
    }
    LogLine("removing the staging folder: %s: failed, the entries above stay", pszStaging);
    // The command processor of that batch file may still stand in it, which only a sharing
    // violation on the folder itself shows.
    CFolder folder;
    if (!folder.OpenPath(pszStaging, CFolder::kDelete) && HoldOfError(LastSystemError()) == kHoldSharing)
        LogLine("staging folder kept: %s: it is another program's current folder, or that program holds it open",
                pszStaging);
    return FALSE;
}
