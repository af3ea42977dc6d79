#include "CWinApp.h"

namespace {
CWinApp* g_pApp = nullptr;
const AfxCommandEntry g_noCommands[] = {{0, nullptr}};
}  // namespace

CWinApp::CWinApp(const char* pszAppName) : m_pMainWnd(nullptr), m_pszAppName(pszAppName) { g_pApp = this; }

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

BOOL CWinApp::Enable3dControls() { return TRUE; }

BOOL CWinApp::OnCmdMsg(UINT nID) {
    for (const AfxCommandEntry* p = GetCommandMap(); p->nID; p++) {
        if (p->nID == nID) {
            (this->*(p->pfnHandler))();
            return TRUE;
        }
    }
    return FALSE;
}

// No help file ships with the program, so there is nothing to open.
void CWinApp::OnHelp() {}

const AfxCommandEntry* CWinApp::GetCommandMap() const { return g_noCommands; }

CWinApp* AfxGetApp() { return g_pApp; }
