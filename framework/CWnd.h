// A window handle with the one service the flows need from it: owning message boxes.
#pragma once
#include "WinApi.h"

class CWnd {
public:
    CWnd() : m_hWnd(nullptr) {}
    virtual ~CWnd() {}

    // Shows a modal box, owned by this window while it is visible, else a top-level box of its
    // own, in front; the button pressed, or 0 when no box could be shown.
    int MessageBoxA(const char* pszText, const char* pszCaption, UINT nType);

    HWND m_hWnd;
};
