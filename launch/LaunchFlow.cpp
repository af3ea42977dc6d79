#include "LaunchFlow.h"

#include "CFileFind.h"
#include "DownloadAddress.h"
#include "FileSystem.h"
#include "Log.h"
#include "ShellLauncher.h"
#include "Texts.h"

namespace {
// Whether the name's own last characters are the extension, in any case: the system's pattern
// also matches a short name ("Projekt.qxbak" as PROJEK~1.QXB), which this is not.
bool EndsInExtension(const char* pszName, const char* pszExtension) {
    int nName = lstrlenA(pszName), nExtension = lstrlenA(pszExtension);
    const char* p = pszName;
    while (*p && nName - (int)(p - pszName) > nExtension) p = NextPathChar(p);  // by character
    if (nName - (int)(p - pszName) != nExtension) return false;
    for (int n = 0; n < nExtension; n++) {
        char c = p[n];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != pszExtension[n]) return false;
    }
    return true;
}

// The first entry of the listing of *<extension> in the current folder that is a file whose
// own name ends in the extension; found: TRUE, its name in strName (empty: a name that the code
// page cannot hold, which is taken as found and then cannot be opened).
BOOL FindDataFile(const char* pszExtension, CString& strName) {
    CString strPattern("*");
    strPattern += pszExtension;
    CFileFind find;
    for (BOOL bMore = find.FindFile(strPattern, 0); bMore;) {
        bMore = find.FindNextFileA();
        DWORD64 cbSize = 0;
        EntryKind kind = find.GetKind(&cbSize);
        if (kind != kEntryFile && kind != kEntryFileLink) continue;  // a folder never
        strName = find.GetFileName();
        if (strName.IsEmpty() || EndsInExtension(strName, pszExtension)) return TRUE;
    }
    return FALSE;
}
}  // namespace

// The patterns carry no folder: the data file is looked for in the current folder only.
void LaunchDataFile(CWnd* pOwner) {
    CString strName;
    if (!FindDataFile(".qxb", strName) && !FindDataFile(".qxs", strName)) {
        LogLine("data file: none");
        pOwner->MessageBoxA(LoadText(IDS_MISSING_DATA_FILE), LoadText(IDS_CAPTION_ERROR), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The shell gets the absolute path: a bare name is looked for beside the launcher first.
    // Empty: a name or a current folder that the code page cannot hold, which no call could
    // open; the flow goes on as for a file that could not be opened.
    CString strPath = PathInCurrentFolder(strName);
    if (strPath.IsEmpty())
        LogLine("data file: a path that the code page cannot hold");
    else
        LogLine("data file: %s", (const char*)strPath);

    CShellLauncher launcher;
    if (!strPath.IsEmpty() && launcher.OpenDocument(strPath, TRUE)) return;
    // The file could not be opened: taken to mean that ORVEX is not installed.
    int nAnswer =
        pOwner->MessageBoxA(LoadText(IDS_INSTALL_QUESTION), LoadText(IDS_CAPTION_INSTALL), MB_YESNO | MB_ICONQUESTION);
    LogAnswer("download and install?", nAnswer);
    if (nAnswer == IDYES) launcher.OpenUrl(ORVEX_DOWNLOAD_URL);  // a browser that fails to start is not reported
}
