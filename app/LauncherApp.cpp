#include "LauncherApp.h"

#include "Elevation.h"
#include "LauncherDlg.h"

CLauncherApp theApp;

namespace {
const AfxCommandEntry g_commands[] = {
    {ID_HELP, &CWinApp::OnHelp},
    {0, nullptr},
};
}  // namespace

CLauncherApp::CLauncherApp() : CWinApp(nullptr) {}

CLauncherApp::~CLauncherApp() {}

const AfxCommandEntry* CLauncherApp::GetCommandMap() const { return g_commands; }

BOOL CLauncherApp::InitInstance() {
    Enable3dControls();
    CLauncherDlg dlg(nullptr);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;  // the dialog object ends with this scope
    return FALSE;
}

int CLauncherApp::ExitInstance() { return UpdateExitStatus(); }
