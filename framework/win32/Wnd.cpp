#include "CWnd.h"

// A box owned by a hidden window gets no taskbar button and may open behind other programs'
// windows: such a box is a top-level window of its own, and every box asks for the front.
int CWnd::MessageBoxA(const char* pszText, const char* pszCaption, UINT nType) {
    HWND hwndOwner = m_hWnd && IsWindowVisible(m_hWnd) ? m_hWnd : nullptr;
    return ::MessageBoxA(hwndOwner, pszText, pszCaption, nType | MB_SETFOREGROUND);
}
