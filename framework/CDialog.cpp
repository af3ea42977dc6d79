#include "CDialog.h"

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() { return TRUE; }
