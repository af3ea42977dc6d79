#include "HoldWait.h"

namespace {
// The pause before each next try: short at first, as most scans end at once.
const DWORD kPauses[] = {50, 100, 150, 250, 450};
const int kTries = sizeof kPauses / sizeof kPauses[0] + 1;
}  // namespace

BOOL HoldWait::Pause(DWORD dwError, UINT nHolds, int nTry) {
    if (!(nHolds & (1u << HoldOfError(dwError))) || nTry >= kTries) return FALSE;
    DWORD dwPause = kPauses[nTry - 1];
    if (m_dwPaused + dwPause > kWalkBudget) return FALSE;
    m_dwPaused += dwPause;
    PauseFor(dwPause);
    return TRUE;
}
