#include "CProgressWnd.h"

#include "Texts.h"

CProgressWnd::CProgressWnd(UINT nIDTemplate, UINT nIDBar, UINT nIDCount, UINT nIDShutdownReason)
    : m_nIDTemplate(nIDTemplate), m_nIDBar(nIDBar), m_nIDCount(nIDCount), m_nIDShutdownReason(nIDShutdownReason),
      m_hWnd(nullptr), m_dwStart(0),
      m_dwElapsed(0), m_nTotal(0), m_nShown(0), m_nState(0), m_bWorking(false), m_hWork(nullptr), m_hUp(nullptr),
      m_bWorkEnded(false), m_nFiles(0), m_cbBytes(0) {}

// Run has removed the window before it returned.
CProgressWnd::~CProgressWnd() {}

void CProgressWnd::Begin(DWORD nTotal) {
    m_nTotal = nTotal;
    m_nFiles.store(0, std::memory_order_relaxed);
    m_cbBytes = 0;
    m_nState = 0;
    m_nShown = 0;
    m_dwElapsed = 0;
    m_dwStart = GetTickCount();
}

void CProgressWnd::End() {
    if (m_hWnd) SysDestroy();
    m_hWnd = nullptr;
    m_dwElapsed = GetTickCount() - m_dwStart;
}

void CProgressWnd::ShowIfHolding() {
    if (!m_nIDShutdownReason || m_nState != 0) return;
    m_nState = SysShow() ? 1 : 2;
    if (m_nState == 1) SysUpdate(CountText(0, m_nTotal), BarPosition(0, m_nTotal));
}

BOOL CProgressWnd::AllowsEndOfSession() const { return !(m_bWorking && m_nIDShutdownReason); }

BOOL CProgressWnd::WaitAtEndOfSession() {
    if (!m_bWorking) return TRUE;
    // Whatever the work does in that time, a cut-off commit is the next run's to finish or undo.
    return SysWaitForWork(kEndSessionWaitMs);
}

void CProgressWnd::FileDone(DWORD64 cbSize) {
    m_cbBytes += cbSize;
    m_nFiles.fetch_add(1, std::memory_order_relaxed);  // the copy's workers write it at once
    SysFileDone();
}

void CProgressWnd::Tick() {
    if (m_nState == 2) return;
    DWORD nDone = m_nFiles.load(std::memory_order_relaxed);
    if (m_nState == 0) {
        if (GetTickCount() - m_dwStart < kShowAfterMs) return;
        m_nState = SysShow() ? 1 : 2;
        if (m_nState == 2) return;
    } else if (nDone == m_nShown) {
        return;
    }
    m_nShown = nDone;
    SysUpdate(CountText(nDone, m_nTotal), BarPosition(nDone, m_nTotal));
}

CString CProgressWnd::CountText(DWORD nDone, DWORD nTotal) {
    CString strDone = GroupedNumber(nDone);
    if (!nTotal) return FormatText(nDone == 1 ? IDS_COUNT_FILE : IDS_COUNT_FILES, (const char*)strDone);
    // The noun follows the total.
    return FormatText(nTotal == 1 ? IDS_COUNT_OF_FILE : IDS_COUNT_OF_FILES, (const char*)strDone,
                      (const char*)GroupedNumber(nTotal));
}

int CProgressWnd::BarPosition(DWORD nDone, DWORD nTotal) {
    if (!nTotal) return -1;
    if (nDone >= nTotal) return 100;
    // In 32 bits, so that no 64-bit division is linked in; the rounded-down divisor of a large
    // total may overshoot, and only the last file fills the bar.
    DWORD n = nTotal < 0x1000000 ? nDone * 100 / nTotal : nDone / (nTotal / 100);
    return n < 99 ? (int)n : 99;
}

namespace {
// n / 10 into n, and the remainder, in 32-bit steps, so that no 64-bit division is linked in:
// with hi = 10q + r, n = 10 (q 2^32 + 429496729 r + lo / 10) + 6 r + lo % 10.
int DivideBy10(DWORD64& n) {
    DWORD hi = (DWORD)(n >> 32), lo = (DWORD)n;
    DWORD r = hi % 10, t = r * 6 + lo % 10;
    n = (DWORD64)(hi / 10) << 32 | (r * 429496729u + lo / 10 + t / 10);
    return (int)(t % 10);
}
}  // namespace

CString GroupedNumber(DWORD64 n) {
    char sz[28];
    char* p = sz + sizeof sz - 1;
    *p = 0;
    for (int nDigits = 0; nDigits == 0 || n; nDigits++) {
        if (nDigits && nDigits % 3 == 0) *--p = ',';
        *--p = (char)('0' + DivideBy10(n));
    }
    return CString(p);
}
