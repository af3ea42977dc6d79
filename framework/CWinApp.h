// The application object: the framework finds it at start-up and runs its InitInstance.
#pragma once
#include "CWnd.h"

#define ID_HELP 0xE146

class CWinApp;
typedef void (CWinApp::*AfxCommandHandler)();
struct AfxCommandEntry {
    UINT nID;
    AfxCommandHandler pfnHandler;
};

class CWinApp {
public:
    explicit CWinApp(const char* pszAppName);
    virtual ~CWinApp();

    virtual BOOL InitInstance();
    // The process's exit status after an InitInstance that returned FALSE; 0 unless overridden.
    virtual int ExitInstance();
    BOOL Enable3dControls();  // a no-op on every supported system; kept for the start-up sequence

    // Routes a WM_COMMAND id through the application's command map; FALSE when no entry takes it.
    BOOL OnCmdMsg(UINT nID);
    void OnHelp();

    CWnd* m_pMainWnd;
    const char* m_pszAppName;

protected:
    // The application's commands, ended by an entry with id 0.
    virtual const AfxCommandEntry* GetCommandMap() const;
};

// The one application object, registered by its constructor.
CWinApp* AfxGetApp();

// Runs the application: InitInstance, then the message loop only when it returned TRUE.
// Returns the process's exit status.
int AfxWinMain();
