#include <string>

#include "CDialog.h"
#include "StandIns.h"

// Stands in for a dialog that is created hidden: the window handle is a token, and
// OnInitDialog runs as it would during creation.
struct DialogAccess {
    static BOOL Init(CDialog* p) {
        p->DoDataExchange(nullptr);
        return p->OnInitDialog();
    }
    static UINT Template(const CDialog* p) { return p->m_nIDTemplate; }
};

int CDialog::DoModal() {
    static int s_nDialogs = 0;
    m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + ++s_nDialogs));
    TheStandIns().calls.push_back("dialog:" + std::to_string(DialogAccess::Template(this)));
    DialogAccess::Init(this);
    m_hWnd = nullptr;
    return IDOK;
}

void CDialog::EndDialog(int nResult) { TheStandIns().calls.push_back("end-dialog:" + std::to_string(nResult)); }
