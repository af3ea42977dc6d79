// The launcher's application object.
#pragma once
#include "CWinApp.h"

class CLauncherApp : public CWinApp {
public:
    CLauncherApp();
    ~CLauncherApp() override;

    // Runs the whole program inside a hidden dialog; always FALSE, so no message loop follows.
    BOOL InitInstance() override;

protected:
    const AfxCommandEntry* GetCommandMap() const override;
};

extern CLauncherApp theApp;
