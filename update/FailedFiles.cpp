#include "FailedFiles.h"

#include "CFolder.h"
#include "FileHolders.h"
#include "FileSystem.h"
#include "Texts.h"
#include "TreeWalk.h"

namespace {
// A box names a handful of programs at most; so many files find them.
const int kMaxFiles = 32;

// The paths of the files in use, each ended by a line feed, which no Windows file name holds.
CString g_strInUse;
int g_nInUse = 0;
int g_nFailed = 0;
bool g_bFirstInUse = false;
// The first failed entry, for the box's line about a staging folder that is not there.
CString g_strFirst;
DWORD g_dwFirst = 0;
}  // namespace

void NoteFailedFile(const char* pszPath, DWORD dwError) {
    bool bInUse = IsFileInUse(dwError) != FALSE;
    if (g_nFailed++ == 0) {
        g_bFirstInUse = bInUse;
        g_strFirst = pszPath;
        g_dwFirst = dwError;
    }
    if (!bInUse || g_nInUse == kMaxFiles) return;
    g_strInUse += pszPath;
    g_strInUse += "\n";
    g_nInUse++;
}

void ForgetFailedFiles() {
    g_strInUse.Empty();
    g_nInUse = 0;
    g_nFailed = 0;
    g_bFirstInUse = false;
    g_strFirst.Empty();
    g_dwFirst = 0;
}

CString InUseLine() {
    if (!g_bFirstInUse) return CString();
    const char* apsz[kMaxFiles];
    int n = 0;
    CString strPaths = g_strInUse;
    for (char *p = strPaths.GetBuffer(), *pStart = p; *p; p++) {
        if (*p != '\n') continue;
        *p = 0;
        apsz[n++] = pStart;
        pStart = p + 1;
    }
    CString strNames = FileHolderNames(apsz, n);
    return strNames.IsEmpty() ? strNames : "\n\n" + FormatText(IDS_IN_USE_BY, (const char*)strNames);
}

CString FailureLine(const char* pszStagingFolder) {
    // The walks name the folder without its trailing separator; the box names it as given.
    CString strStaging = pszStagingFolder;
    TrimTrailingSeparator(strStaging);
    bool bMissing = g_nFailed > 0 && (IsMissing(g_dwFirst) || g_dwFirst == ERROR_PATH_NOT_FOUND) &&
                    PathTextsEqual(g_strFirst, strStaging);
    if (bMissing) return "\n\n" + FormatText(IDS_STAGING_MISSING, pszStagingFolder);
    return InUseLine();
}
