// What the progress window is told, through the framework's recording stand-in: its count line
// and bar, the moment at which it shows, and in the update flow that it is gone before the
// retry box and before the main program starts. The stand-in's clock moves only when a case
// moves it, once for each file that the work reports.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CProgressWnd.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
using Calls = std::vector<std::string>;

TEST(ProgressText, CountsAndFractions) {
    const struct {
        DWORD nDone, nTotal;
        const char* pszText;
        int nBar;
    } kCases[] = {
        {0, 0, "0 files", -1},
        {1, 0, "1 file", -1},
        {1234, 0, "1,234 files", -1},
        {0, 1, "0 of 1 file", 0},
        {1, 1, "1 of 1 file", 100},
        {1234, 6001, "1,234 of 6,001 files", 20},
        {6001, 6001, "6,001 of 6,001 files", 100},
        {6005, 6001, "6,005 of 6,001 files", 100},  // more than counted: a full bar, never beyond
        {3000000, 6000000, "3,000,000 of 6,000,000 files", 50},
        {16777215, 16777216, "16,777,215 of 16,777,216 files", 99},
        {4294967295u, 4294967295u, "4,294,967,295 of 4,294,967,295 files", 100},
        {4294967294u, 4294967295u, "4,294,967,294 of 4,294,967,295 files", 99},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(std::string(CProgressWnd::CountText(c.nDone, c.nTotal)), c.pszText);
        EXPECT_EQ(CProgressWnd::BarPosition(c.nDone, c.nTotal), c.nBar) << c.pszText;
    }
}

TEST(ProgressText, GroupedNumbers) {
    const struct {
        DWORD64 n;
        const char* psz;
    } kCases[] = {{0, "0"},
                  {7, "7"},
                  {999, "999"},
                  {1000, "1,000"},
                  {123456, "123,456"},
                  {1234567, "1,234,567"},
                  {4294967295ull, "4,294,967,295"},
                  {4294967296ull, "4,294,967,296"},
                  {42949672959ull, "42,949,672,959"},  // every remainder of the high half carried
                  {42949672960ull, "42,949,672,960"},
                  {9999999999999999999ull, "9,999,999,999,999,999,999"},
                  {10000000000000000000ull, "10,000,000,000,000,000,000"},
                  {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& c : kCases) EXPECT_EQ(std::string(GroupedNumber(c.n)), c.psz);
}

// Work that reports nFiles files of 10 bytes, the clock moving nMsPerFile before each turn.
struct Reporting {
    CProgressWnd* pWnd;
    int nFiles;
    BOOL bResult;
};
BOOL Report(void* pv) {
    Reporting* p = static_cast<Reporting*>(pv);
    for (int i = 0; i < p->nFiles; i++) p->pWnd->FileDone(10);
    return p->bResult;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override { ResetStandIns(); }
    void TearDown() override { ResetStandIns(); }
    void ClockPerFile(DWORD ms) {
        TheStandIns().whileWorking = [ms] { TheStandIns().dwTickCount += ms; };
    }
    BOOL RunWork(int nFiles, DWORD nTotal, BOOL bResult = TRUE) {
        Reporting work = {&m_wnd, nFiles, bResult};
        return m_wnd.Run(Report, &work, nTotal);
    }
    CProgressWnd m_wnd{103, 1001, 1002};
};

TEST_F(Progress, ShowsOnceTheWorkHasRunASecond) {
    ClockPerFile(300);  // files end at 300, 600, 900, 1200 and 1500 ms
    EXPECT_TRUE(RunWork(5, 0));
    EXPECT_EQ(TheStandIns().calls, (Calls{"progress:show", "progress:4 files|-1", "progress:5 files|-1", "progress:hide"}));
    EXPECT_EQ(m_wnd.Files(), 5u);
    EXPECT_EQ(m_wnd.Bytes(), 50u);
    EXPECT_EQ(m_wnd.ElapsedMs(), 1500u);
}

TEST_F(Progress, AKnownTotalGivesTheFraction) {
    ClockPerFile(250);
    EXPECT_FALSE(RunWork(6, 8, FALSE));  // the work's own result
    EXPECT_EQ(TheStandIns().calls, (Calls{"progress:show", "progress:4 of 8 files|50", "progress:5 of 8 files|62",
                                          "progress:6 of 8 files|75", "progress:hide"}));
}

TEST_F(Progress, WorkThatEndsSoonerShowsNothing) {
    ClockPerFile(333);  // the third file ends at 999 ms
    EXPECT_TRUE(RunWork(3, 0));
    EXPECT_EQ(TheStandIns().calls, Calls{});
    EXPECT_EQ(m_wnd.Files(), 3u);
    EXPECT_EQ(m_wnd.ElapsedMs(), 999u);
}

TEST_F(Progress, AWindowThatCannotBeHadIsTriedOnceAndTheWorkGoesOn) {
    TheStandIns().progressWindow = false;
    ClockPerFile(500);
    EXPECT_TRUE(RunWork(6, 0));
    EXPECT_EQ(TheStandIns().calls, Calls{"progress:show"});
    EXPECT_EQ(m_wnd.Files(), 6u);
}

TEST_F(Progress, EachRunStartsAfresh) {
    ClockPerFile(600);
    RunWork(2, 0);
    RunWork(1, 0);
    EXPECT_EQ(TheStandIns().calls, (Calls{"progress:show", "progress:2 files|-1", "progress:hide"}));
    EXPECT_EQ(m_wnd.Files(), 1u);
    EXPECT_EQ(m_wnd.Bytes(), 10u);
    EXPECT_EQ(m_wnd.ElapsedMs(), 600u);
}

// The copy tells of each file that it wrote, with its size, and of no other entry.
TEST(CopyHook, EachCopiedFileWithItsSize) {
    ResetStandIns();
    TempDir dir;
    BuildTree(dir.Path(), {"src/a.txt=12345", "src/empty=", "src/sub/b.bin=xy", "src/sub/deeper/", "src/held=h",
                           "src/link -> a.txt", "dst/held/"});
    ASSERT_EQ(mkfifo((dir / "src/pipe").c_str(), 0666), 0);  // never written: not told
    std::vector<DWORD64> sizes;
    CopyHook hook = {[](void* pv, DWORD64 cb) { static_cast<std::vector<DWORD64>*>(pv)->push_back(cb); }, &sizes, nullptr};
    // The folder in held's way and the pipe fail the attempt before any file is written.
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str(), &hook));
    EXPECT_EQ(sizes, std::vector<DWORD64>{});
    // Without them, each file once it is written; the link by what it leads to.
    ASSERT_EQ(unlink((dir / "src/pipe").c_str()), 0);
    ASSERT_EQ(rmdir((dir / "dst/held").c_str()), 0);
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str(), &hook));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<DWORD64>{0, 1, 2, 5, 5}));
    ResetStandIns();
}

// ---------------------------------------------------------------- in the update flow

CWnd g_owner;

class UpdateProgress : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        SetRegString("HKLM\\Software\\Volcor\\ORVEX", "installpath", m_dir / "inst");
        BuildTree(m_dir.Path(), {"stage/bin/orvex.exe=new", "stage/a.txt=a", "stage/b.txt=b", "inst/"});
    }
    void TearDown() override { ResetStandIns(); }
    // A folder where a staged file goes: that file cannot be copied, the others can.
    // Fails each attempt once every file is written: its journal cannot be.
    void Block() {
        TheStandIns().fileFault = [](const std::string& call, const std::string&) { return call == "journal-write" ? EACCES : 0; };
    }
    // Fails each attempt at its check: a folder in the way of a file.
    void Hinder() { BuildTree(m_dir.Path(), {"inst/a.txt/"}); }
    // The calls from the first attempt on, without the registry's.
    Calls FlowCalls() const {
        Calls out;
        for (const std::string& c : TheStandIns().calls)
            if (c.rfind("reg-", 0) != 0) out.push_back(c);
        return out;
    }
    std::string Run() const { return "run:\"" + m_dir / "inst" + "\\bin\\orvex.exe\""; }
    void Apply() { ApplyUpdate(&g_owner, (m_dir / "stage").c_str()); }
    TempDir m_dir;
};

// The flow's space check has counted the staged files: the bar shows a true fraction.
TEST_F(UpdateProgress, ALongAttemptShowsTheWindowAndItIsGoneBeforeTheMainProgramStarts) {
    TheStandIns().whileWorking = [] { TheStandIns().dwTickCount += 600; };
    Apply();
    EXPECT_EQ(FlowCalls(), (Calls{"box:Update", "progress:show", "progress:2 of 3 files|66", "progress:3 of 3 files|100",
                                  "progress:hide", Run()}));
}

TEST_F(UpdateProgress, TheWindowIsGoneBeforeTheRetryBoxAndComesBackForTheNextLongAttempt) {
    Block();
    TheStandIns().whileWorking = [] { TheStandIns().dwTickCount += 1000; };
    TheStandIns().answers = {IDOK, IDYES, IDNO};
    Apply();
    // Every file is written before the journal's refusal fails the attempt.
    EXPECT_EQ(FlowCalls(), (Calls{"box:Update", "progress:show", "progress:1 of 3 files|33", "progress:2 of 3 files|66",
                                  "progress:3 of 3 files|100", "progress:hide", "box:Error", "progress:show",
                                  "progress:1 of 3 files|33", "progress:2 of 3 files|66", "progress:3 of 3 files|100",
                                  "progress:hide", "box:Error"}));
}

// A target in the way is found before any file is written: no window, however long each
// file would take, and the box comes at once.
TEST_F(UpdateProgress, ATargetInTheWayFailsTheAttemptBeforeAnyFileIsWritten) {
    Hinder();
    TheStandIns().whileWorking = [] { TheStandIns().dwTickCount += 1000; };
    TheStandIns().answers = {IDOK, IDNO};
    Apply();
    EXPECT_EQ(FlowCalls(), (Calls{"box:Update", "box:Error"}));
}

TEST_F(UpdateProgress, ShortAttemptsShowNoWindow) {
    Block();
    TheStandIns().whileWorking = [] { TheStandIns().dwTickCount += 10; };
    TheStandIns().answers = {IDOK, IDYES, IDNO};
    Apply();
    EXPECT_EQ(FlowCalls(), (Calls{"box:Update", "box:Error", "box:Error"}));
}
}  // namespace
