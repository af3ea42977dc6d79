#include "CDialog.h"

struct DialogAccess {
    static INT_PTR CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM, LPARAM lParam) {
        if (uMsg != WM_INITDIALOG) return FALSE;
        CDialog* pDialog = reinterpret_cast<CDialog*>(lParam);
        pDialog->m_hWnd = hwnd;
        pDialog->DoDataExchange(nullptr);
        return pDialog->OnInitDialog();
    }
    static UINT Template(const CDialog* p) { return p->m_nIDTemplate; }
    static CWnd* Parent(const CDialog* p) { return p->m_pParentWnd; }
};

int CDialog::DoModal() {
    HWND hwndParent = DialogAccess::Parent(this) ? DialogAccess::Parent(this)->m_hWnd : nullptr;
    INT_PTR nResult = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(DialogAccess::Template(this)),
                                      hwndParent, DialogAccess::Proc, reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return (int)nResult;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }
