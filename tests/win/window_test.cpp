// The windows of the framework on the real Win32 API: the progress window's hold on the end
// of the session (through the seam of ShutdownBlock.h, since Wine's user32 answers 120 for
// the real calls), the waiting window, and who owns a box.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <vector>

#include "CProgressWnd.h"
#include "CWnd.h"
#include "ShutdownBlock.h"
#include "Texts.h"
#include "Utf16.h"

namespace {
const UINT kTemplate = 201, kBar = 1001, kCount = 1002;

// What the stand-ins for ShutdownBlockReasonCreate and Destroy were given, and where.
struct BlockCall {
    std::string what;  // "create:<reason>" or "destroy"
    HWND hwnd;
    DWORD thread;
};
std::vector<BlockCall> g_blockCalls;

BOOL WINAPI RecordCreate(HWND hwnd, LPCWSTR pszReason) {
    g_blockCalls.push_back({"create:" + Utf8(pszReason), hwnd, GetCurrentThreadId()});
    return TRUE;
}
BOOL WINAPI RecordDestroy(HWND hwnd) {
    g_blockCalls.push_back({"destroy", hwnd, GetCurrentThreadId()});
    return TRUE;
}

// What the work saw, on its own thread, once the window that it waits for was up, as the copy
// waits before its first rename.
struct Seen {
    CProgressWnd* pWnd = nullptr;
    HWND hwnd = nullptr;
    bool visible = true;
    DWORD_PTR queryEnd = 0xBAD;
    size_t blockCallsThen = 0;
};

BOOL AskToEnd(void* pv) {
    Seen* p = static_cast<Seen*>(pv);
    p->pWnd->WaitUntilUp();
    p->blockCallsThen = g_blockCalls.size();
    p->hwnd = g_blockCalls.empty() ? nullptr : g_blockCalls[0].hwnd;
    if (!p->hwnd) p->hwnd = FindWindowW(L"#32770", L"Work");
    p->visible = p->hwnd && IsWindowVisible(p->hwnd);
    if (p->hwnd) SendMessageTimeoutW(p->hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &p->queryEnd);
    return TRUE;
}

class ShutdownBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = TheShutdownBlockCalls();
        TheShutdownBlockCalls() = {RecordCreate, RecordDestroy};
        g_blockCalls.clear();
    }
    void TearDown() override { TheShutdownBlockCalls() = m_saved; }
    ShutdownBlockCalls m_saved;
};

// From the moment that the work waits for the session is held on the window's own thread with
// the reason, and the window is visible (only a visible window may refuse) and refuses to let the
// session end; both are over when Run returns, the window gone.
TEST_F(ShutdownBlockTest, AWorkWithAReasonHoldsTheSessionUntilItEnds) {
    CProgressWnd wnd(kTemplate, kBar, kCount, IDS_SHUTDOWN_REASON);
    Seen seen;
    seen.pWnd = &wnd;
    EXPECT_TRUE(wnd.Run(AskToEnd, &seen, 10));
    ASSERT_EQ(g_blockCalls.size(), 2u);
    EXPECT_EQ(g_blockCalls[0].what, "create:" TEXT_SHUTDOWN_REASON) << "the reason from the string table";
    EXPECT_EQ(g_blockCalls[1].what, "destroy");
    for (const BlockCall& c : g_blockCalls) {
        EXPECT_EQ(c.thread, GetCurrentThreadId()) << c.what << ": not on the window's thread";
        EXPECT_EQ(c.hwnd, seen.hwnd) << c.what;
    }
    EXPECT_EQ(seen.blockCallsThen, 1u) << "the block came after the window was up, or ended before the work ended";
    ASSERT_NE(seen.hwnd, nullptr);
    EXPECT_TRUE(seen.visible) << "hidden while it holds the session";
    EXPECT_EQ(seen.queryEnd, (DWORD_PTR)FALSE);
    EXPECT_FALSE(IsWindow(seen.hwnd));
}

// Without a reason nothing is held, the window shows only once due, and it lets the session end.
TEST_F(ShutdownBlockTest, AWorkWithoutAReasonHoldsNothing) {
    CProgressWnd wnd(kTemplate, kBar, kCount);
    Seen seen;
    seen.pWnd = &wnd;
    EXPECT_TRUE(wnd.Run(AskToEnd, &seen, 10));
    EXPECT_TRUE(g_blockCalls.empty());
    ASSERT_NE(seen.hwnd, nullptr);
    EXPECT_FALSE(seen.visible) << "shown before it was due";
    EXPECT_EQ(seen.queryEnd, (DWORD_PTR)TRUE);
}

// The session ends all the same (the user chose to end it anyway): the window's WM_ENDSESSION
// returns, and so lets the system end the process, only once the work has ended, or once the
// wait's bound has passed for work that does not end.
struct Ending {
    CProgressWnd* pWnd = nullptr;
    HWND hwnd = nullptr;
    bool bWorkEndsAlone = true;
    std::atomic<bool> workEnded{false};
    std::atomic<bool> answered{false};
    bool workEndedAtAnswer = false;
    HANDLE hEnder = nullptr;
};

DWORD WINAPI EndSession(void* pv) {
    Ending* p = static_cast<Ending*>(pv);
    DWORD_PTR nResult = 0;
    SendMessageTimeoutW(p->hwnd, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 60000, &nResult);
    p->workEndedAtAnswer = p->workEnded;
    p->answered = true;
    return 0;
}

BOOL WorkWhileTheSessionEnds(void* pv) {
    Ending* p = static_cast<Ending*>(pv);
    p->pWnd->WaitUntilUp();
    p->hwnd = g_blockCalls.empty() ? nullptr : g_blockCalls[0].hwnd;
    if (!p->hwnd) return FALSE;
    p->hEnder = CreateThread(nullptr, 0, EndSession, p, 0, nullptr);
    // Work that ends alone takes a moment more; the other goes on until the answer has come.
    if (p->bWorkEndsAlone) Sleep(300);
    while (!p->bWorkEndsAlone && !p->answered) Sleep(10);
    p->workEnded = true;
    return TRUE;
}

TEST_F(ShutdownBlockTest, TheEndOfTheSessionWaitsForTheWorkWithinItsBound) {
    for (bool bEndsAlone : {true, false}) {
        SCOPED_TRACE(bEndsAlone ? "the work ends" : "the work outlasts the wait");
        g_blockCalls.clear();
        CProgressWnd wnd(kTemplate, kBar, kCount, IDS_SHUTDOWN_REASON);
        Ending ending;
        ending.pWnd = &wnd;
        ending.bWorkEndsAlone = bEndsAlone;
        EXPECT_TRUE(wnd.Run(WorkWhileTheSessionEnds, &ending, 10));
        ASSERT_NE(ending.hEnder, nullptr);
        WaitForSingleObject(ending.hEnder, 60000);
        CloseHandle(ending.hEnder);
        EXPECT_TRUE(ending.answered);
        EXPECT_EQ(ending.workEndedAtAnswer, bEndsAlone);
    }
}

// The system's own calls are found at run time (the exe imports none of them); under Wine
// they fail with 120, and the work goes on all the same.
TEST(ShutdownBlockCallsTest, TheSystemsCallsAreLookedUpAndTheirFailureChangesNothing) {
    ShutdownBlockCalls& calls = TheShutdownBlockCalls();
    HMODULE hUser = GetModuleHandleA("user32.dll");
    EXPECT_EQ(reinterpret_cast<void*>(calls.pfnCreate),
              reinterpret_cast<void*>(GetProcAddress(hUser, "ShutdownBlockReasonCreate")));
    EXPECT_EQ(reinterpret_cast<void*>(calls.pfnDestroy),
              reinterpret_cast<void*>(GetProcAddress(hUser, "ShutdownBlockReasonDestroy")));
    CProgressWnd wnd(kTemplate, kBar, kCount, IDS_SHUTDOWN_REASON);
    Seen seen;
    seen.pWnd = &wnd;
    EXPECT_TRUE(wnd.Run(AskToEnd, &seen, 10));
    EXPECT_EQ(seen.queryEnd, (DWORD_PTR)FALSE);
}

// The waiting window shows at once, in front, its bar moving, and goes with Close.
TEST(WaitingWindowTest, ShowsAtOnceInFrontWithAMovingBar) {
    CProgressWnd wnd(kTemplate, kBar, kCount);
    HWND hwnd = wnd.ShowWaiting();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(IsWindowEnabled(hwnd));
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(hwnd, kBar), GWL_STYLE) & PBS_MARQUEE);
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr) << "a taskbar button of its own";
    wnd.Close();
    EXPECT_FALSE(IsWindow(hwnd));
}

// Answers the first box that this process shows with OK, noting its owner.
struct BoxWatch {
    HWND owner = reinterpret_cast<HWND>(-1);
    bool found = false;
    bool inFront = false;  // MB_SETFOREGROUND
    static DWORD WINAPI Proc(void* pv) {
        BoxWatch* p = static_cast<BoxWatch*>(pv);
        for (int i = 0; i < 500 && !p->found; i++, Sleep(10)) {
            HWND box = FindWindowW(L"#32770", L"Owner test");
            if (!box || !IsWindowVisible(box)) continue;
            p->found = true;
            p->owner = GetWindow(box, GW_OWNER);
            p->inFront = GetForegroundWindow() == box;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        return 0;
    }
};

// The box's owner; it came in front.
HWND ShowBoxOwnedBy(HWND hwnd) {
    BoxWatch watch;
    HANDLE hThread = CreateThread(nullptr, 0, BoxWatch::Proc, &watch, 0, nullptr);
    CWnd wnd;
    wnd.m_hWnd = hwnd;
    EXPECT_EQ(wnd.MessageBoxA("text", "Owner test", MB_OK), IDOK);
    WaitForSingleObject(hThread, 10000);
    CloseHandle(hThread);
    EXPECT_TRUE(watch.found);
    return watch.owner;
}

// A box is owned by a visible window; a hidden one would take its taskbar button away, so the
// box is then a top-level window of its own.
TEST(BoxOwnerTest, AVisibleWindowOwnsTheBoxAHiddenOneDoesNot) {
    HWND hwnd = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(ShowBoxOwnedBy(hwnd), nullptr) << "hidden";
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_EQ(ShowBoxOwnedBy(hwnd), hwnd) << "visible";
    EXPECT_EQ(ShowBoxOwnedBy(nullptr), nullptr) << "none";
    DestroyWindow(hwnd);
}
}  // namespace
