// A modal dialog made from a template in the program's resources.
#pragma once
#include "CWnd.h"

class CDataExchange;

class CDialog : public CWnd {
public:
    CDialog(UINT nIDTemplate, CWnd* pParentWnd);

    // Creates the dialog, calls OnInitDialog while creating it, and returns once it has ended:
    // the value given to EndDialog, or -1 when the dialog could not be created.
    int DoModal();
    void EndDialog(int nResult);

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();

private:
    friend struct DialogAccess;
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};
