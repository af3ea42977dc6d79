#include "FailedFiles.h"

#include "FileHolders.h"

namespace {
// A box names a handful of programs at most; so many files find them.
const int kMaxFiles = 32;

// The paths of the files in use, each ended by a line feed, which no Windows file name holds.
CString g_strInUse;
int g_nInUse = 0;
int g_nFailed = 0;
bool g_bFirstInUse = false;
}  // namespace

void NoteFailedFile(const char* pszPath, DWORD dwError) {
    bool bInUse = IsFileInUse(dwError) != FALSE;
    if (g_nFailed++ == 0) g_bFirstInUse = bInUse;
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
    return strNames.IsEmpty() ? strNames : "\n\nIn use by: " + strNames;
}
