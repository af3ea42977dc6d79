// The host dialog: never shown; the whole run happens while it initialises.
#pragma once
#include "CDialog.h"
#include "resource.h"

class CLauncherDlg : public CDialog {
public:
    explicit CLauncherDlg(CWnd* pParent);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};

// Update mode exactly for three tokens of which token 1 is "-install", byte for byte.
bool IsUpdateCommand(int nArgc, char** ppszArgv);
