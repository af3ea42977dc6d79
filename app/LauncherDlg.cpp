#include "LauncherDlg.h"

#include <cstring>

#include "CommandLine.h"
#include "LaunchFlow.h"
#include "Log.h"
#include "UpdateFlow.h"

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_LAUNCHER_DIALOG, pParent) {}

// The template has no controls.
void CLauncherDlg::DoDataExchange(CDataExchange*) {}

bool IsUpdateCommand(int nArgc, char** ppszArgv) { return nArgc == 3 && strcmp(ppszArgv[1], "-install") == 0; }

BOOL CLauncherDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    LogOpen();
    LogBlockStart();
    LogLine("ORVEX launcher %s started: %s", ORVEX_VERSION, GetCommandLineA());
    char** ppszArgv = nullptr;
    int nArgc = ParseCommandLine(&ppszArgv);
    bool bUpdate = IsUpdateCommand(nArgc, ppszArgv);
    LogLine("mode: %s%s", bUpdate ? "update, staging folder " : "launch", bUpdate ? ppszArgv[2] : "");
    if (bUpdate)
        ApplyUpdate(this, ppszArgv[2]);
    else
        LaunchDataFile(this);
    LogEnd();
    LogClose();
    EndDialog(IDOK);
    PostQuitMessage(0);
    return TRUE;
}
