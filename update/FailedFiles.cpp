#include "FailedFiles.h"

#include "FileHolders.h"

namespace {
// A box names a handful of programs at most; so many files find them.
const int kMaxFiles = 32;

CString g_astrInUse[kMaxFiles];
int g_nInUse = 0;
int g_nFailed = 0;
bool g_bFirstInUse = false;
}  // namespace

void NoteFailedFile(const char* pszPath, DWORD dwError) {
    bool bInUse = IsFileInUse(dwError) != FALSE;
    if (g_nFailed++ == 0) g_bFirstInUse = bInUse;
    if (bInUse && g_nInUse < kMaxFiles) g_astrInUse[g_nInUse++] = pszPath;
}

void ForgetFailedFiles() {
    for (int i = 0; i < g_nInUse; i++) g_astrInUse[i].Empty();
    g_nInUse = 0;
    g_nFailed = 0;
    g_bFirstInUse = false;
}

CString InUseLine() {
    if (!g_bFirstInUse) return CString();
    const char* apsz[kMaxFiles];
    for (int i = 0; i < g_nInUse; i++) apsz[i] = g_astrInUse[i];
    CString strNames = FileHolderNames(apsz, g_nInUse);
    return strNames.IsEmpty() ? strNames : "\n\nIn use by: " + strNames;
}
