// Update mode on an installation that this user may not write: the decision table, the
// relaunch's command line through the tokenizer, and the flow with stand-ins for the token,
// runas and the mark, on real trees whose installation refuses every write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CWnd.h"
#include "Elevation.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "StandIns.h"
#include "TempDir.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
// ---------------------------------------------------------------- the decision table

const AttemptResult kC = kAttemptCopied, kD = kAttemptDenied, kF = kAttemptFailed;
const RunasResult kOk = kRunasStarted, kNo = kRunasCancelled, kErr = kRunasFailed;
const MainProgramStarter kNone = kStartNone, kThis = kStartThisRun, kAfter = kStartAfterRelaunch;

struct DecisionRow {
    bool bElevated;
    AttemptResult eAttempt;
    bool bRelaunch;
    RunasResult eRunas;
    bool bAsk;  // relaunch?
    bool bBox;
    MainProgramStarter eStarter;
};

// Every combination of the four inputs.
const DecisionRow kDecisions[] = {
    // elevated attempt relaunch runas   relaunch? box?   who starts bin\orvex.exe
    {false, kC, false, kOk,  false, false, kThis},  // a writable installation never asks
    {false, kC, false, kNo,  false, false, kThis},
    {false, kC, false, kErr, false, false, kThis},
    {false, kC, true,  kOk,  false, false, kNone},  // the relaunch leaves it to the waiting run
    {false, kC, true,  kNo,  false, false, kNone},
    {false, kC, true,  kErr, false, false, kNone},
    {false, kD, false, kOk,  true,  false, kAfter},  // the one case that asks, and the relaunch did the rest
    {false, kD, false, kNo,  true,  true,  kNone},   // cancelled: the box as before
    {false, kD, false, kErr, true,  true,  kNone},   // runas failed: the same
    {false, kD, true,  kOk,  false, true,  kNone},   // a relaunch never asks, even when not elevated
    {false, kD, true,  kNo,  false, true,  kNone},
    {false, kD, true,  kErr, false, true,  kNone},
    {false, kF, false, kOk,  false, true,  kNone},   // not a refusal: elevation would not help
    {false, kF, false, kNo,  false, true,  kNone},
    {false, kF, false, kErr, false, true,  kNone},
    {false, kF, true,  kOk,  false, true,  kNone},
    {false, kF, true,  kNo,  false, true,  kNone},
    {false, kF, true,  kErr, false, true,  kNone},
    {true,  kC, false, kOk,  false, false, kThis},
    {true,  kC, false, kNo,  false, false, kThis},
    {true,  kC, false, kErr, false, false, kThis},
    {true,  kC, true,  kOk,  false, false, kNone},
    {true,  kC, true,  kNo,  false, false, kNone},
    {true,  kC, true,  kErr, false, false, kNone},
    {true,  kD, false, kOk,  false, true,  kNone},   // already elevated: nothing to ask for
    {true,  kD, false, kNo,  false, true,  kNone},
    {true,  kD, false, kErr, false, true,  kNone},
    {true,  kD, true,  kOk,  false, true,  kNone},
    {true,  kD, true,  kNo,  false, true,  kNone},
    {true,  kD, true,  kErr, false, true,  kNone},
    {true,  kF, false, kOk,  false, true,  kNone},
    {true,  kF, false, kNo,  false, true,  kNone},
    {true,  kF, false, kErr, false, true,  kNone},
    {true,  kF, true,  kOk,  false, true,  kNone},
    {true,  kF, true,  kNo,  false, true,  kNone},
    {true,  kF, true,  kErr, false, true,  kNone},
};

TEST(ElevationDecision, EveryCombination) {
    ASSERT_EQ(sizeof kDecisions / sizeof kDecisions[0], 2u * 3u * 2u * 3u);
    for (const DecisionRow& r : kDecisions) {
        ElevationOutcome o = DecideElevation({r.bElevated, r.eAttempt, r.bRelaunch, r.eRunas});
        std::string row = "elevated " + std::to_string(r.bElevated) + ", attempt " + std::to_string(r.eAttempt) +
                          ", relaunch " + std::to_string(r.bRelaunch) + ", runas " + std::to_string(r.eRunas);
        EXPECT_EQ(o.bRelaunch, r.bAsk) << row;
        EXPECT_EQ(o.bBox, r.bBox) << row;
        EXPECT_EQ(o.eStarter, r.eStarter) << row;
    }
}

// ---------------------------------------------------------------- who finishes the update

const ProgramStart kNobody = kProgramNone, kOwn = kProgramThisRun, kUser = kProgramAtUserLevel;

struct FinishRow {
    bool bByRelaunch, bRelaunch, bElevated, bLinked, bInside;
    bool bRemove;
    ProgramStart eStart;
};

// Every combination of the five inputs. A token that is not elevated has no linked one that
// counts, so those rows read as the unlinked ones.
const FinishRow kFinishes[] = {
    // by relaunch, relaunch, elevated, linked, inside   remove  start
    {false, false, false, false, false, true,  kOwn},   // a run that needed no elevation: as before
    {false, false, false, false, true,  true,  kOwn},
    {false, false, false, true,  false, true,  kOwn},
    {false, false, false, true,  true,  true,  kOwn},
    {false, false, true,  false, false, true,  kOwn},   // UAC off, the built-in Administrator
    {false, false, true,  false, true,  true,  kOwn},
    {false, false, true,  true,  false, true,  kUser},  // elevated under UAC, not a relaunch by its mark
    {false, false, true,  true,  true,  true,  kUser},
    {false, true,  false, false, false, false, kNobody},  // a relaunch: the folder the user can change stays
    {false, true,  false, false, true,  true,  kNobody},  // inside the installation: the relaunch removes it
    {false, true,  false, true,  false, false, kNobody},
    {false, true,  false, true,  true,  true,  kNobody},
    {false, true,  true,  false, false, false, kNobody},
    {false, true,  true,  false, true,  true,  kNobody},
    {false, true,  true,  true,  false, false, kNobody},
    {false, true,  true,  true,  true,  true,  kNobody},
    {true,  false, false, false, false, true,  kOwn},   // the waiting run, after its relaunch's 0
    {true,  false, false, false, true,  false, kOwn},   // the relaunch removed it
    {true,  false, false, true,  false, true,  kOwn},
    {true,  false, false, true,  true,  false, kOwn},
    {true,  false, true,  false, false, true,  kOwn},
    {true,  false, true,  false, true,  false, kOwn},
    {true,  false, true,  true,  false, true,  kUser},
    {true,  false, true,  true,  true,  false, kUser},
    {true,  true,  false, false, false, true,  kOwn},   // (a relaunch never relaunches; its rows as the rest)
    {true,  true,  false, false, true,  false, kOwn},
    {true,  true,  false, true,  false, true,  kOwn},
    {true,  true,  false, true,  true,  false, kOwn},
    {true,  true,  true,  false, false, true,  kOwn},
    {true,  true,  true,  false, true,  false, kOwn},
    {true,  true,  true,  true,  false, true,  kUser},
    {true,  true,  true,  true,  true,  false, kUser},
};

TEST(FinishDecision, EveryCombination) {
    ASSERT_EQ(sizeof kFinishes / sizeof kFinishes[0], 32u);
    for (const FinishRow& r : kFinishes) {
        // A token that is not elevated has no linked one: the flow never asks then.
        bool bLinked = r.bElevated && r.bLinked;
        FinishOutcome o = DecideFinish({r.bByRelaunch, r.bRelaunch, r.bElevated, bLinked, r.bInside});
        std::string row = "by relaunch " + std::to_string(r.bByRelaunch) + ", relaunch " + std::to_string(r.bRelaunch) +
                          ", elevated " + std::to_string(r.bElevated) + ", linked " + std::to_string(r.bLinked) +
                          ", inside " + std::to_string(r.bInside);
        EXPECT_EQ(o.bRemove, r.bRemove) << row;
        EXPECT_EQ(o.eStart, r.eStart) << row;
    }
}

TEST(FinishDecision, NoElevatedTokenWithALinkedOneStartsTheProgramWithItsOwnToken) {
    for (int n = 0; n < 32; n++) {
        FinishCase c = {(n & 1) != 0, (n & 2) != 0, true, true, (n & 16) != 0};
        EXPECT_NE(DecideFinish(c).eStart, kProgramThisRun) << n;
    }
}

struct RelaunchEndRow {
    DWORD dwExit;
    RunasResult eRunas;
    bool bUpdated;
};

TEST(RelaunchEndDecision, OnlyZeroIsAnUpdateAndOnlyOneAndStillActiveEndTheRun) {
    const RelaunchEndRow kRows[] = {
        {0, kOk, true},
        {1, kOk, false},             // it showed its own box, and its user said No
        {STILL_ACTIVE, kOk, false},  // the wait failed: it may still run, so none is started beside it
        {2, kErr, false},
        {258, kErr, false},
        {260, kErr, false},
        {0xC0000005u, kErr, false},  // an access violation
        {0xC0000409u, kErr, false},  // a stack buffer overrun
        {0xC000013Au, kErr, false},  // ended with Ctrl+C
        {0xFFFFFFFFu, kErr, false},
    };
    for (const RelaunchEndRow& r : kRows) {
        RelaunchEnd e = DecideRelaunchEnd(r.dwExit);
        EXPECT_EQ(e.eRunas, r.eRunas) << r.dwExit;
        EXPECT_EQ(e.bUpdated, r.bUpdated) << r.dwExit;
    }
}

// ---------------------------------------------------------------- the relaunch's command line

struct Tokens {
    int nCount;
    std::vector<std::string> tokens;
};

// The relaunch's command line as the shell builds it, the program in quotes, split as the
// relaunch splits it.
Tokens RelaunchTokens(const std::string& module, const CString& strParameters) {
    std::string line = "\"" + module + "\" " + (const char*)strParameters;
    TheStandIns().pszCommandLine = line.c_str();
    char** ppszArgv = nullptr;
    Tokens t{ParseCommandLine(&ppszArgv), {}};
    for (int i = 0; i < t.nCount; i++) t.tokens.push_back(ppszArgv[i]);
    TheStandIns().pszCommandLine = nullptr;
    return t;
}

TEST(RelaunchCommandLine, GivesTheSameFolderBackAsTheThirdOfThreeTokens) {
    ResetStandIns();
    TempDir dir;
    std::string deep = "long";
    while (deep.size() < 300) deep += "/" + std::string(40, 'd');
    const struct {
        const char* pszWhat;
        std::string folder;  // made below the scratch folder
        std::string given;   // as the first run got it on its command line
    } kCases[] = {
        {"blanks", " stage with  blanks /x y", " stage with  blanks /x y"},
        {"a trailing backslash", "stage", "stage\\"},
        {"a trailing slash", "stage", "stage/"},
        {"names beyond any code page", "обновление 更新 😀", "обновление 更新 😀"},
        {"longer than 259 characters", deep, deep},
        {"a relative path", "stage", ""},  // from the current folder, below
        {"dot components", "stage", "stage/../stage/./"},
    };
    const std::string kModules[] = {"C:\\Program Files\\ORVEX launcher\\launcher.exe", "C:\\Программы\\launcher.exe",
                                    "C:\\" + std::string(270, 'm') + "\\launcher.exe"};
    for (const auto& c : kCases) {
        dir.MakeFolder(c.folder);
        std::string given = c.given.empty() ? "" : dir / c.given;
        if (c.given.empty()) {
            ASSERT_EQ(chdir(dir.Path().c_str()), 0);
            given = c.folder;
        }
        CString strFolder = CanonicalPath(given.c_str());
        ASSERT_FALSE(strFolder.IsEmpty()) << c.pszWhat;
        EXPECT_EQ(ExamineEntry(strFolder), kEntryFolder) << c.pszWhat;
        EXPECT_STREQ(CanonicalPath(strFolder), strFolder) << "the relaunch computes the same mark: " << c.pszWhat;
        CString strParameters = RelaunchParameters(strFolder);
        for (const std::string& module : kModules) {
            Tokens t = RelaunchTokens(module, strParameters);
            ASSERT_EQ(t.nCount, 3) << c.pszWhat << ": " << (const char*)strParameters;
            EXPECT_EQ(t.tokens[0], module) << c.pszWhat;
            EXPECT_EQ(t.tokens[1], "-install") << c.pszWhat;
            EXPECT_EQ(t.tokens[2], (const char*)strFolder) << c.pszWhat;
        }
        if (c.given.empty()) {
            ASSERT_EQ(chdir("/"), 0);
        }
    }
}

TEST(RelaunchCommandLine, AFolderThatNoCommandLineGivesBackIsNotPassedOn) {
    ResetStandIns();
    // A quote ends a token wherever it stands; blanks at the end of a quoted part are dropped.
    for (const char* psz : {"\\tmp\\a\"b", "\\tmp\\ab ", "\\tmp\\\"", ""})
        EXPECT_TRUE(RelaunchParameters(psz).IsEmpty()) << psz;
    EXPECT_STREQ(RelaunchParameters("\\tmp\\a b"), "-install \"\\tmp\\a b\"");
}

// The folder handed to the relaunch is the one that the open handle names, whatever way led
// there: a link on the way, a trailing separator, a ".". No folder, no name.
TEST(RelaunchFolder, IsTheStagingFoldersFinalPath) {
    TempDir dir;
    BuildTree(dir.Path(), {"real/stage/a=1", "via -> real", "file=f"});
    const std::string real = (const char*)CanonicalPath((dir / "real/stage").c_str());
    for (const std::string& spelling : {dir / "real/stage", dir / "via/stage", dir / "via/stage/", dir / "real/./stage"})
        EXPECT_EQ((const char*)StagingFinalPath(spelling.c_str()), real) << spelling;
    for (const std::string& none : {dir / "missing", dir / "file", std::string()})
        EXPECT_STREQ(StagingFinalPath(none.c_str()), "") << none;
}

TEST(RelaunchMark, OneNamePerFolderInTheSessionsOwnNamespace) {
    char szA[48], szB[48], szA2[48];
    RelaunchMarkName("C:\\ORVEX\\update", szA);
    RelaunchMarkName("C:\\ORVEX\\update2", szB);
    RelaunchMarkName("C:\\ORVEX\\update", szA2);
    EXPECT_STREQ(szA, szA2);
    EXPECT_STRNE(szA, szB);
    EXPECT_EQ(std::string(szA).rfind("Local\\ORVEX-relaunch-", 0), 0u) << szA;
    EXPECT_EQ(std::string(szA).size(), std::string("Local\\ORVEX-relaunch-").size() + 8) << szA;
}

// ---------------------------------------------------------------- the flow

const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";

class ElevationFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        BuildTree(m_dir.Path(), {"stage/bin/orvex.exe=new", "stage/data/a.dat=A2", "inst/bin/orvex.exe=old",
                                 "inst/data/a.dat=A1", "inst/keep.txt=k"});
        m_stage = m_dir / "stage";
        m_inst = m_dir / "inst";
        SetRegString(kKey, "installpath", m_inst);
        m_before = Snapshot(m_dir.Path());
        StandIns& s = TheStandIns();
        s.bElevated = FALSE;
        s.createProcess = [](const char*) { return true; };
        m_owner.m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
    }
    // The installation, as for a user who may only read it.
    void Protect() { TheStandIns().refuseWritesUnder = m_inst; }
    std::string Canonical() const { return (const char*)CanonicalPath(m_stage.c_str()); }
    std::string Mark() const {
        char sz[48];
        RelaunchMarkName(CanonicalPath(m_stage.c_str()), sz);
        return sz;
    }
    std::string Parameters() const { return "-install \"" + Canonical() + "\""; }
    std::string MainProgram() const { return "run:\"" + m_inst + "\\bin\\orvex.exe\""; }
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (const std::string& c : TheStandIns().calls)
            if (c.rfind("reg-open:", 0) != 0) out.push_back(c);
        return out;
    }
    bool Logged(const std::string& line) const {
        for (const std::string& l : TheStandIns().log)
            if (l == line) return true;
        return false;
    }
    void Run() { ApplyUpdate(&m_owner, m_stage.c_str()); }

    TempDir m_dir;
    std::string m_stage, m_inst;
    Tree m_before;
    CWnd m_owner;
    using Calls_ = std::vector<std::string>;
};

TEST_F(ElevationFlow, AWritableInstallationNeverAsks) {
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Update", MainProgram()}));
    EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/",
                                              "inst/data/a.dat=A2", "inst/keep.txt=k"}));
    EXPECT_TRUE(TheStandIns().marks.empty());
    EXPECT_EQ(UpdateExitStatus(), 0);
}

TEST_F(ElevationFlow, ARefusalStartsTheRelaunchWhichDoesTheRestAndThisRunStartsTheProgram) {
    Protect();
    const std::string kPause = "waiting for the elevated relaunch: this run goes on in a block of its own after that one's";
    const std::string kRelaunchBlock = "(the relaunch's block)";
    TheStandIns().startElevated = [&](const char*) {
        EXPECT_EQ(TheStandIns().marks.count(Mark()), 1u) << "the mark is held while the relaunch runs";
        // This run's lines end before the relaunch writes its own.
        EXPECT_EQ(TheStandIns().log.back(), kPause);
        TheStandIns().log.push_back(kRelaunchBlock);
        return DWORD(0);
    };
    TheStandIns().dwElevatedExitCode = 0;
    Run();
    const std::vector<std::string>& log = TheStandIns().log;
    auto at = std::find(log.begin(), log.end(), kRelaunchBlock);
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1], "process " + std::to_string(getpid()) +
                         " on the native stand-in, token not elevated, again after the elevated relaunch")
        << "this run's lines go on in a block of their own";
    EXPECT_EQ(Calls(), (Calls_{"box:Update", "mark-hold:" + Mark(), "runas:" + Parameters(), "wait:0",
                               "mark-release:" + Mark(), MainProgram()}));
    EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=old", "inst/data/",
                                              "inst/data/a.dat=A1", "inst/keep.txt=k"}))
        << "the relaunch (a stand-in here) did the copy, not this run; this run removed the staging folder";
    EXPECT_TRUE(TheStandIns().marks.empty());
    EXPECT_TRUE(Logged("elevation asked for: " + m_inst + "\\bin\\orvex.exe was refused") ||
                Logged("elevation asked for: " + m_inst + "\\data\\a.dat was refused"));
    EXPECT_TRUE(Logged("relaunch: " + Parameters()));
    EXPECT_TRUE(Logged("relaunch ended: 0"));
    EXPECT_EQ(UpdateExitStatus(), 0);
}

// Of several entries refused with access denied, the line names the first that the copy met:
// a second one beside it in the same folder, and a third in another, come later in the log.
TEST_F(ElevationFlow, TheLineNamesTheFirstEntryThatWasRefused) {
    BuildTree(m_dir.Path(), {"stage/data/b.dat=B2"});
    m_before = Snapshot(m_dir.Path());
    Protect();
    TheStandIns().startElevated = [](const char*) { return DWORD(0); };
    TheStandIns().dwElevatedExitCode = 1;
    Run();
    const std::string kDenied = ": error " + std::to_string(EACCES) + ": " + strerror(EACCES);
    std::vector<std::string> refused, asked;
    for (const std::string& line : TheStandIns().log) {
        size_t nArrow = line.find(" -> ");
        if (line.rfind("copy failed: ", 0) == 0 && nArrow != std::string::npos &&
            line.size() > kDenied.size() && line.compare(line.size() - kDenied.size(), kDenied.size(), kDenied) == 0)
            refused.push_back(line.substr(nArrow + 4, line.size() - kDenied.size() - nArrow - 4));
        if (line.rfind("elevation asked for: ", 0) == 0) asked.push_back(line);
    }
    std::vector<std::string> all{m_inst + "\\bin\\orvex.exe", m_inst + "\\data\\a.dat", m_inst + "\\data\\b.dat"};
    EXPECT_EQ(Sorted(refused), all);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(asked, std::vector<std::string>{"elevation asked for: " + refused.front() + " was refused"});
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
}

TEST_F(ElevationFlow, ARelaunchThatDidNotUpdateEndsTheRunWithNothingStarted) {
    Protect();
    TheStandIns().startElevated = [](const char*) { return DWORD(0); };
    TheStandIns().dwElevatedExitCode = 1;
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Update", "mark-hold:" + Mark(), "runas:" + Parameters(), "wait:1",
                               "mark-release:" + Mark()}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("relaunch ended: 1"));
}

TEST_F(ElevationFlow, ARefusedPromptOrAFailedRunasFallsBackToTheBoxAndYesMayAskAgain) {
    for (DWORD dwError : {DWORD(ERROR_CANCELLED), DWORD(ERROR_FILE_NOT_FOUND)}) {
        SetUp();
        Protect();
        TheStandIns().startElevated = [=](const char*) { return dwError; };
        TheStandIns().answers = {IDOK, IDYES, IDNO};
        Run();
        std::string ask[] = {"mark-hold:" + Mark(), "runas:" + Parameters(), "mark-release:" + Mark()};
        EXPECT_EQ(Calls(), (Calls_{"box:Update", ask[0], ask[1], ask[2], "box:Error", ask[0], ask[1], ask[2],
                                   "box:Error"}))
            << dwError;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << dwError;
        EXPECT_TRUE(TheStandIns().marks.empty());
        std::string failed = "relaunch failed: " + Parameters() + ": error " + std::to_string(dwError) + ": ";
        int nFailed = 0;
        for (const std::string& l : TheStandIns().log) nFailed += l.rfind(failed, 0) == 0;
        EXPECT_EQ(nFailed, 2) << dwError;
    }
}

TEST_F(ElevationFlow, AnElevatedRunOrAFailureOtherThanARefusalNeverAsks) {
    for (int nCase = 0; nCase < 2; nCase++) {
        SetUp();
        if (nCase == 0) {
            Protect();
            TheStandIns().bElevated = TRUE;
        } else {
            m_stage = m_dir / "missing";  // error 2, not a refusal
        }
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        EXPECT_EQ(Calls(), (Calls_{"box:Update", "box:Error"})) << nCase;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << nCase;
    }
}

TEST_F(ElevationFlow, TheRelaunchShowsNoNoticeNeverAsksAndLeavesTheProgramToTheWaitingRun) {
    TheStandIns().marks.insert(Mark());  // held by the waiting first run
    Run();
    EXPECT_EQ(Calls(), Calls_{}) << "no notice, no elevation, no program";
    EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/",
                                              "inst/data/a.dat=A2", "inst/keep.txt=k", "stage/", "stage/bin/",
                                              "stage/bin/orvex.exe=new", "stage/data/", "stage/data/a.dat=A2"}))
        << "the staging folder is the waiting run's to remove";
    EXPECT_TRUE(Logged("relaunched by a waiting run"));
    EXPECT_EQ(UpdateExitStatus(), 0) << "the waiting run reads: updated";
}

TEST_F(ElevationFlow, ARelaunchThatIsRefusedShowsTheBoxAndReportsThatItDidNotUpdate) {
    Protect();
    TheStandIns().marks.insert(Mark());
    TheStandIns().answers = {IDYES, IDNO};
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Error", "box:Error"}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_EQ(UpdateExitStatus(), 1);
}

TEST_F(ElevationFlow, AStagingFolderThatNoCommandLineHoldsIsNotPassedOn) {
    m_stage = m_dir / "stage\"q";
    BuildTree(m_dir.Path(), {"stage\"q/a.txt=x"});
    m_before = Snapshot(m_dir.Path());
    Protect();
    TheStandIns().startElevated = [](const char*) { return DWORD(0); };
    TheStandIns().answers = {IDOK, IDNO};
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Update", "box:Error"}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("relaunch failed: " + m_stage + ": error 161: " + strerror(161)));
}
}  // namespace

namespace {
// Before it asks, the run shows a window of its own that owns the prompt and stays up while the
// relaunch works; it is gone before anything else shows, the retry box of a refused prompt too.
TEST_F(ElevationFlow, AWaitingWindowOwnsThePromptAndIsGoneBeforeTheNextBox) {
    for (DWORD dwError : {DWORD(0), DWORD(ERROR_CANCELLED)}) {
        SetUp();
        Protect();
        size_t nUpWhileRelaunched = 0;
        TheStandIns().startElevated = [&](const char*) {
            nUpWhileRelaunched = TheStandIns().windowsUp.size();
            return dwError;
        };
        TheStandIns().dwElevatedExitCode = 1;
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        ASSERT_EQ(TheStandIns().runasOwners.size(), 1u) << dwError;
        EXPECT_NE(TheStandIns().runasOwners[0], nullptr) << dwError;
        EXPECT_EQ(nUpWhileRelaunched, 1u) << dwError;
        EXPECT_TRUE(TheStandIns().windowsUp.empty()) << dwError;
        for (const StandInBox& box : TheStandIns().boxes) EXPECT_EQ(box.nWindowsUp, 0u) << box.caption;
        EXPECT_EQ(TheStandIns().boxes.size(), dwError ? 2u : 1u) << dwError;
    }
}

std::string LockName(const std::string& folder) {
    return std::string("Local\\ORVEX-update-") + (const char*)FolderKey(folder.c_str());
}

// ---------------------------------------------------------------- who removes, who starts

TEST_F(ElevationFlow, AfterTheRelaunchReportsZeroThisRunRemovesTheStagingFolderWithTheFoldersTakenBack) {
    Protect();
    std::vector<std::string> heldDuringRelaunch;
    TheStandIns().startElevated = [&](const char*) {
        heldDuringRelaunch.assign(TheStandIns().claimed.begin(), TheStandIns().claimed.end());
        return DWORD(0);
    };
    Run();
    EXPECT_EQ(heldDuringRelaunch, std::vector<std::string>{}) << "the relaunch's update is this run's: it has both";
    EXPECT_EQ(Calls().back(), MainProgram());
    EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=old", "inst/data/",
                                              "inst/data/a.dat=A1", "inst/keep.txt=k"}));
    EXPECT_TRUE(TheStandIns().marks.empty());
}

TEST_F(ElevationFlow, AStagingFolderThatAnotherUpdateTookWhileTheRelaunchRanIsKept) {
    Protect();
    TheStandIns().startElevated = [&](const char*) {
        TheStandIns().marks.insert(LockName(m_stage));  // another run's
        return DWORD(0);
    };
    Run();
    EXPECT_EQ(Calls().back(), MainProgram()) << "the update is done all the same";
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("another update is running on " + m_stage));
    EXPECT_TRUE(Logged("staging folder kept: " + m_stage));
}

TEST_F(ElevationFlow, AStagingFolderInsideTheInstallationIsTheRelaunchsToRemove) {
    const Tree kUpdated = Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/", "inst/data/a.dat=A1",
                                  "inst/keep.txt=k"});
    for (bool bRelaunch : {true, false}) {
        SetUp();
        std::filesystem::remove_all(m_stage);
        BuildTree(m_dir.Path(), {"inst/update/bin/orvex.exe=new"});
        m_stage = m_inst + "/update";
        m_before = Snapshot(m_dir.Path());
        if (bRelaunch) {
            TheStandIns().marks.insert(Mark());
        } else {
            Protect();
            TheStandIns().startElevated = [](const char*) { return DWORD(0); };
        }
        Run();
        if (bRelaunch) {
            EXPECT_EQ(Snapshot(m_dir.Path()), kUpdated) << "the relaunch removed it: the user could not";
            EXPECT_EQ(Calls(), Calls_{});
        } else {
            EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << "the waiting run leaves it to its relaunch";
            EXPECT_EQ(Calls().back(), MainProgram());
        }
    }
}

TEST_F(ElevationFlow, AnElevatedRunUnderUacStartsTheProgramAtTheUsersLevelOrNotAtAll) {
    for (DWORD dwStart : {DWORD(0), DWORD(ERROR_ACCESS_DENIED)}) {
        SetUp();
        TheStandIns().bElevated = TRUE;
        TheStandIns().bLinkedToken = TRUE;
        TheStandIns().startAtUserLevel = [=](const char*) { return dwStart; };
        Run();
        std::string line = "\"" + m_inst + "\\bin\\orvex.exe\"";
        EXPECT_EQ(Calls(), (Calls_{"box:Update", "run-user:" + line})) << "never with its own token: " << dwStart;
        EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/",
                                                  "inst/data/a.dat=A2", "inst/keep.txt=k"}));
        if (dwStart == 0)
            EXPECT_TRUE(Logged("started: " + line));
        else
            EXPECT_TRUE(Logged("start failed: " + line + ": error 5: " + strerror(5)));
    }
}

// ---------------------------------------------------------------- a relaunch that did not finish

TEST_F(ElevationFlow, ACrashedRelaunchBringsTheBoxWhereYesAsksAgain) {
    Protect();
    TheStandIns().startElevated = [](const char*) { return DWORD(0); };
    TheStandIns().dwElevatedExitCode = 0xC0000005u;
    TheStandIns().answers = {IDOK, IDYES, IDNO};
    Run();
    std::string ask[] = {"mark-hold:" + Mark(), "runas:" + Parameters(), "wait:3221225477", "mark-release:" + Mark()};
    EXPECT_EQ(Calls(), (Calls_{"box:Update", ask[0], ask[1], ask[2], ask[3], "box:Error", ask[0], ask[1], ask[2],
                               ask[3], "box:Error"}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    int nEnded = 0;
    for (const std::string& l : TheStandIns().log) nEnded += l == "relaunch ended: 0xC0000005: it did not finish";
    EXPECT_EQ(nEnded, 2);
    EXPECT_TRUE(TheStandIns().marks.empty());
}

TEST_F(ElevationFlow, ARelaunchWhoseEndCouldNotBeAwaitedEndsTheRunWithoutAnother) {
    Protect();
    TheStandIns().startElevated = [](const char*) { return DWORD(0); };
    TheStandIns().dwElevatedExitCode = STILL_ACTIVE;
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Update", "mark-hold:" + Mark(), "runas:" + Parameters(), "wait:259",
                               "mark-release:" + Mark()}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("relaunch ended: 0x00000103: its end could not be awaited, and it may still run"));
}

// ---------------------------------------------------------------- one update at a time

TEST_F(ElevationFlow, AnotherRunsUpdateOfEitherFolderInAnySpellingFailsTheAttemptBeforeAnythingIsTouched) {
    const struct {
        const char* pszWhat;
        bool bStaging;  // whose folder the other run has
        const char* pszAlias;  // a link by which this run names it; null: the same text
    } kCases[] = {
        {"the staging folder", true, nullptr},
        {"the staging folder through a link", true, "stage-alias"},
        {"the installation", false, nullptr},
        {"the installation through a link", false, "inst-alias"},
    };
    for (const auto& c : kCases) {
        SetUp();
        std::string held = c.bStaging ? m_stage : m_inst;
        if (c.pszAlias) {
            ASSERT_EQ(symlink(held.c_str(), (m_dir / c.pszAlias).c_str()), 0);
            (c.bStaging ? m_stage : m_inst) = m_dir / c.pszAlias;
            SetRegString(kKey, "installpath", m_inst);
            m_before = Snapshot(m_dir.Path());
        }
        TheStandIns().marks.insert(LockName(held));
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        EXPECT_EQ(Calls(), (Calls_{"box:Update", "mark-taken:" + LockName(held), "box:Error"})) << c.pszWhat;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << c.pszWhat;
        EXPECT_TRUE(Logged("another update is running on " + (c.bStaging ? m_stage : m_inst))) << c.pszWhat;
        EXPECT_TRUE(Logged("attempt 1: failed")) << c.pszWhat;
        EXPECT_EQ(TheStandIns().marks, std::set<std::string>{LockName(held)}) << "this run let go of what it had";
    }
}

TEST(FolderKey, OneFolderOneKeyAndAMissingFolderIsItsNearestExistingOne) {
    TempDir dir;
    dir.MakeFolder("a/b");
    dir.MakeFolder("c");
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    std::string a = (const char*)FolderKey((dir / "a").c_str());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, (const char*)FolderKey((dir / "link").c_str()));
    EXPECT_EQ(a, (const char*)FolderKey((dir / "a/./").c_str()));
    EXPECT_EQ(a, (const char*)FolderKey((dir / "a/new/deeper").c_str()));
    EXPECT_NE(a, (const char*)FolderKey((dir / "a/b").c_str()));
    EXPECT_NE(a, (const char*)FolderKey((dir / "c").c_str()));
}
}  // namespace
