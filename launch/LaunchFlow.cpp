#include "LaunchFlow.h"

#include "CFileFind.h"
#include "DownloadAddress.h"
#include "FileSystem.h"
#include "Log.h"
#include "ShellLauncher.h"
#include "Texts.h"

// The patterns carry no folder: the data file is looked for in the current folder only.
void LaunchDataFile(CWnd* pOwner) {
    CFileFind find;
    if (!find.FindFile("*.qxb", 0) && !find.FindFile("*.qxs", 0)) {
        LogLine("data file: none");
        pOwner->MessageBoxA(LoadText(IDS_MISSING_DATA_FILE), LoadText(IDS_CAPTION_ERROR), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    find.FindNextFileA();  // makes the first match current; whether more follow does not matter
    CString strName = find.GetFileName();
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
