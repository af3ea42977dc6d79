#include "LauncherDlg.h"

#include <cstring>

#include "CommandLine.h"
#include "LaunchFlow.h"
#include "UpdateFlow.h"

CLauncherDlg::CLauncherDlg(CWnd* pParent) : CDialog(IDD_LAUNCHER_DIALOG, pParent) {}

// The template has no controls.
void CLauncherDlg::DoDataExchange(CDataExchange*) {}

bool IsUpdateCommand(int nArgc, char** ppszArgv) { return nArgc == 3 && strcmp(ppszArgv[1], "-install") == 0; }

BOOL CLauncherDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    char** ppszArgv = nullptr;
    int nArgc = ParseCommandLine(&ppszArgv);
    if (IsUpdateCommand(nArgc, ppszArgv))
        ApplyUpdate(this, ppszArgv[2]);
    else
        LaunchDataFile(this);
    EndDialog(IDOK);
    PostQuitMessage(0);
    return TRUE;
}
