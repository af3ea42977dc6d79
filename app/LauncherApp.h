// The launcher's application object.
#pragma once
#include "CWinApp.h"

class CLauncherApp : public CWinApp {
public:
    CLauncherApp();
    ~CLauncherApp() override;

    // Runs the whole program inside a hidden dialog; always FALSE, so no message loop follows.
    BOOL InitInstance() override;
    // 0, but for a relaunch of an update that did not update (see UpdateExitStatus).
    int ExitInstance() override;

protected:
    const AfxCommandEntry* GetCommandMap() const override;
};

extern CLauncherApp theApp;
