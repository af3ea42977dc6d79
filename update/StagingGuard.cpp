#include "StagingGuard.h"

#include "FileSystem.h"
#include "KnownFolders.h"
#include "Log.h"

BOOL StagingFolderAllowed(const char* pszStaging) {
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
