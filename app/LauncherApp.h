// The launcher's application object.
#pragma once
#include "CWinApp.h"

class CLauncherApp : public CWinApp {
public:
    CLauncherApp();
    ~CLauncherApp() override;

    // Runs the whole program inside a hidden dialog; always FALSE, so no message loop follows.
    BOOL InitInstance() override;
    // Launch mode: 0. Update mode: how it ended (UpdateStatus.h, UpdateExitStatus).
    int ExitInstance() override;

protected:
    const AfxCommandEntry* GetCommandMap() const override;
};

extern CLauncherApp theApp;
