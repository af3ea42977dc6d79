#include "LauncherDlg.h"

#include <cstring>

#include "CommandLine.h"
#include "LaunchFlow.h"
#include "Log.h"
#include "Elevation.h"
#include "UpdateFlow.h"
#include "UserSide.h"

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_LAUNCHER_DIALOG, pParent) {}

// The template has no controls.
void CLauncherDlg::DoDataExchange(CDataExchange*) {}

bool IsUpdateCommand(int nArgc, char** ppszArgv) { return nArgc == 3 && strcmp(ppszArgv[1], "-install") == 0; }

BOOL CLauncherDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    char** ppszArgv = nullptr;
    int nArgc = ParseCommandLine(&ppszArgv);
    bool bUpdate = IsUpdateCommand(nArgc, ppszArgv);
    // An elevated relaunch knows itself before its log is opened, which its user may redirect
    // (TMP, TEMP): the log is then opened and rotated with that user's own rights.
    if (bUpdate) IdentifyRun(ppszArgv[2]);
    {
        CUserSide user(bUpdate && LogsWithUsersRights());
        LogOpen();
    }
    LogBlockStart();
    LogLine("ORVEX launcher %s started: %s", ORVEX_VERSION, GetCommandLineA());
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
