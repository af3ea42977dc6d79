#include "CWnd.h"
#include "StandIns.h"

int CWnd::MessageBoxA(const char* pszText, const char* pszCaption, UINT nType) {
    StandIns& s = TheStandIns();
    s.boxes.push_back({m_hWnd, pszText, pszCaption, nType, s.windowsUp.size()});
    s.calls.push_back(std::string("box:") + pszCaption);
    if (s.answers.empty()) return IDOK;
    int nAnswer = s.answers.front();
    s.answers.pop_front();
    return nAnswer;
}
