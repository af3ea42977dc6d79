#include "StagingGuard.h"

#include "FileSystem.h"
#include "KnownFolders.h"
#include "Log.h"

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
