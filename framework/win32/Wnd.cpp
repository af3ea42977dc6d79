#include "CWnd.h"

int CWnd::MessageBoxA(const char* pszText, const char* pszCaption, UINT nType) {
    return ::MessageBoxA(m_hWnd, pszText, pszCaption, nType);
}
