// Update mode on an installation that this user may not write: the decision table, the
// relaunch's command line through the tokenizer, and the flow with stand-ins for the token,
// runas and the mark, on real trees whose installation refuses every write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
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

const ProgramStart kNobody = kProgramNone, kOwn = kProgramThisRun;

struct FinishRow {
    bool bByRelaunch, bRelaunch, bInside;
    bool bRemove;
    ProgramStart eStart;
};

// Every combination of the three inputs. The program is started by a run at the user's level
// alone, never by a relaunch, whatever its token.
const FinishRow kFinishes[] = {
    // by relaunch, relaunch, inside   remove  start
    {false, false, false, true,  kOwn},     // a run that needed no elevation: as before
    {false, false, true,  true,  kOwn},
    {false, true,  false, false, kNobody},  // a relaunch: the folder the user can change stays
    {false, true,  true,  true,  kNobody},  // inside the installation: the relaunch removes it
    {true,  false, false, true,  kOwn},     // the waiting run, after its relaunch's 0
    {true,  false, true,  false, kOwn},     // the relaunch removed it
    {true,  true,  false, true,  kOwn},     // (a relaunch never relaunches; its rows as the rest)
    {true,  true,  true,  false, kOwn},
};

TEST(FinishDecision, EveryCombination) {
    for (const FinishRow& r : kFinishes) {
        FinishOutcome o = DecideFinish({r.bByRelaunch, r.bRelaunch, r.bInside});
        std::string row = "by relaunch " + std::to_string(r.bByRelaunch) + ", relaunch " + std::to_string(r.bRelaunch) +
                          ", inside " + std::to_string(r.bInside);
        EXPECT_EQ(o.bRemove, r.bRemove) << row;
        EXPECT_EQ(o.eStart, r.eStart) << row;
    }
}

// ---------------------------------------------------------------- what a run is

struct RunRow {
    bool bElevated, bLinked, bWaiting, bMark;
    RunKind eKind;
};

// Every combination: an elevated token with a linked one goes by its parent alone, and the
// mark counts only where no such token is.
const RunRow kRuns[] = {
    // elevated linked waiting mark    kind
    {false, false, false, false, kRunFirst},
    {false, false, false, true,  kRunRelaunch},  // runas gave a limited token again: it never asks
    {false, false, true,  false, kRunFirst},
    {false, false, true,  true,  kRunRelaunch},
    {false, true,  false, false, kRunFirst},     // (a token that is not elevated has no linked one that counts)
    {false, true,  false, true,  kRunRelaunch},
    {false, true,  true,  false, kRunFirst},
    {false, true,  true,  true,  kRunRelaunch},
    {true,  false, false, false, kRunFirst},     // UAC off, the built-in Administrator: as before
    {true,  false, false, true,  kRunRelaunch},
    {true,  false, true,  false, kRunFirst},
    {true,  false, true,  true,  kRunRelaunch},
    {true,  true,  false, false, kRunAlone},     // "Run as administrator", or a first run that has ended
    {true,  true,  false, true,  kRunAlone},     // the mark proves nothing: any program of the user can make it
    {true,  true,  true,  false, kRunRelaunch},  // the mark closed by another program changes nothing
    {true,  true,  true,  true,  kRunRelaunch},
};

TEST(RunDecision, EveryCombination) {
    for (const RunRow& r : kRuns) {
        std::string row = "elevated " + std::to_string(r.bElevated) + ", linked " + std::to_string(r.bLinked) +
                          ", waiting parent " + std::to_string(r.bWaiting) + ", mark " + std::to_string(r.bMark);
        EXPECT_EQ(DecideRun({r.bElevated, r.bLinked, r.bWaiting, r.bMark}), r.eKind) << row;
    }
}

// A parent is a waiting run only when every fact holds; the first that fails is named.
TEST(RunDecision, AParentIsAWaitingRunOnlyWhenEveryFactHolds) {
    const ParentFacts kAll = {TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, 0};
    EXPECT_EQ(WhyNotWaiting(kAll), nullptr);
    const struct {
        BOOL ParentFacts::*pFact;
        const char* pszWhy;
    } kCases[] = {
        {&ParentFacts::bOpened, "its parent process cannot be opened"},
        {&ParentFacts::bSameImage, "its parent process does not run this program's file"},
        {&ParentFacts::bStartedBefore, "its parent process started after it"},
        {&ParentFacts::bRunning, "its parent process has ended"},
        {&ParentFacts::bToken, "its parent process's token cannot be had"},
    };
    for (const auto& c : kCases) {
        ParentFacts f = kAll;
        f.*c.pFact = FALSE;
        ASSERT_NE(WhyNotWaiting(f), nullptr) << c.pszWhy;
        EXPECT_STREQ(WhyNotWaiting(f), c.pszWhy);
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
    // Each replaces a file, so that each is checked, and refused, before anything is written.
    BuildTree(m_dir.Path(), {"stage/data/b.dat=B2", "inst/data/b.dat=B1"});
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

// A staged entry that the user may not read is refused on the staging side, where the relaunch
// has the user's rights too: no prompt, the box as for any failure.
TEST_F(ElevationFlow, AStagedEntryThatTheUserMayNotReadNeverBringsThePrompt) {
    for (const char* pszCall : {"open", "list"}) {
        SetUp();
        const std::string denied = m_stage + (std::string(pszCall) == "open" ? "/data/a.dat" : "/data");
        TheStandIns().entryFault = [&](const std::string& path, const char* psz) {
            return path == denied && std::string(psz) == "open" ? EACCES : 0;
        };
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        EXPECT_EQ(Calls(), (Calls_{"box:Update", "box:Error"})) << pszCall;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << pszCall;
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
    // A double quote is one of the system's wildcards: refused before anything, no relaunch asked.
    EXPECT_TRUE(Logged("staging folder refused: " + m_stage + ": it holds a wildcard character (* ? < > \")"));
    EXPECT_FALSE(Logged("relaunch failed: " + m_stage + ": error 161: " + strerror(161)));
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
    return std::string("Global\\ORVEX-update-") + (const char*)FolderKey(folder.c_str());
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

// ---------------------------------------------------------------- an elevated run under UAC

const ParentFacts kWaitingParent = {TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, 0};

// Elevated, with a limited token linked to it, as UAC gives an administrator.
void ElevatedUnderUac(const ParentFacts& parent) {
    TheStandIns().bElevated = TRUE;
    TheStandIns().bLinkedToken = TRUE;
    TheStandIns().parent = parent;
}

// The relaunch of a waiting run, known by its parent: no notice, the copy, and neither the
// removal of the staging folder nor the program, which are the waiting run's. The object is
// neither asked nor needed: another program may have closed it.
TEST_F(ElevationFlow, AnElevatedRelaunchKnowsItselfByItsParentAndLeavesTheRestToIt) {
    for (bool bMark : {false, true}) {
        SetUp();
        ElevatedUnderUac(kWaitingParent);
        if (bMark) TheStandIns().marks.insert(Mark());
        Run();
        EXPECT_EQ(Calls(), Calls_{}) << "no notice, no elevation, no program: " << bMark;
        EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/",
                                                  "inst/data/a.dat=A2", "inst/keep.txt=k", "stage/", "stage/bin/",
                                                  "stage/bin/orvex.exe=new", "stage/data/", "stage/data/a.dat=A2"}))
            << bMark;
        EXPECT_TRUE(Logged("relaunched by a waiting run: its parent process")) << bMark;
        EXPECT_EQ(UpdateExitStatus(), 0) << bMark;
    }
}

// Outside the installation the relaunch has its user's rights alone: every open on the staging
// side is made with the waiting run's token, and only the installation's with its own.
TEST_F(ElevationFlow, AnElevatedRelaunchOpensTheStagingSideWithTheUsersTokenAndOnlyTheInstallationWithItsOwn) {
    ElevatedUnderUac(kWaitingParent);
    Run();
    const std::string stage = m_stage + "/", inst = m_inst + "/";
    size_t nUser = 0, nOwn = 0;
    for (const std::string& open : TheStandIns().opens) {
        std::string path = open.substr(open.find(':') + 1);
        bool bUser = open.rfind("user:", 0) == 0;
        bool bStaging = path == m_stage || path.rfind(stage, 0) == 0;
        bool bInstall = path == m_inst || path.rfind(inst, 0) == 0;
        EXPECT_TRUE(bStaging || bInstall) << open;
        EXPECT_EQ(bUser, bStaging) << open;
        (bUser ? nUser : nOwn)++;
    }
    EXPECT_GE(nUser, 4u) << "the measure's and the copy's starts, and each staged entry";
    EXPECT_GE(nOwn, 2u) << "each new file of the installation";
    EXPECT_FALSE(TheStandIns().bActingAsUser) << "the run is back on its own token";
}

// The log of a relaunch is opened with its user's rights, but for one whose elevated account
// is another (a password typed at the prompt): that account's own temp folder is not the user's.
TEST_F(ElevationFlow, OnlyARelaunchOfTheSameAccountLogsWithItsUsersRights) {
    ParentFacts other = kWaitingParent;
    other.bOtherAccount = TRUE;
    const struct {
        const char* pszWhat;
        bool bUac;
        ParentFacts parent;
        BOOL bUsers;
    } kCases[] = {
        {"a relaunch", true, kWaitingParent, TRUE},
        {"another account's relaunch", true, other, FALSE},
        {"a first run", false, kWaitingParent, FALSE},
        {"an elevated run with no waiting run", true, {}, FALSE},
    };
    for (const auto& c : kCases) {
        SetUp();
        if (c.bUac) ElevatedUnderUac(c.parent);
        IdentifyRun(m_stage.c_str());
        EXPECT_EQ(LogsWithUsersRights(), c.bUsers) << c.pszWhat;
    }
}

// The relaunch takes the user's token once for a run of a folder's files, not once a file: the
// files that the folder lists next are opened in the same stretch. Each is still the entry
// that its folder listed, and one that fails then fails as itself when it is at hand.
TEST_F(ElevationFlow, AnElevatedRelaunchOpensAFoldersFilesInFewStretchesOfTheUsersToken) {
    const int kFiles = 100;
    for (int nCase = 0; nCase < 3; nCase++) {
        SetUp();
        for (int i = 0; i < kFiles; i++) BuildTree(m_dir.Path(), {"stage/many/f" + std::to_string(i) + "=" + std::to_string(i)});
        BuildTree(m_dir.Path(), {"stage/many/sub/deeper=d"});
        const std::string bad = m_stage + "/many/f40";
        if (nCase == 1)  // another program holds it for good
            TheStandIns().entryFault = [&](const std::string& path, const char* psz) {
                return path == bad && std::string(psz) == "open" ? EACCES : 0;
            };
        if (nCase == 2)  // swapped for a link to a file outside when it is opened
            TheStandIns().beforeEntryUse = [&](const std::string& path) {
                if (path != bad || std::filesystem::is_symlink(bad)) return;
                std::filesystem::remove(bad);
                std::filesystem::create_symlink(m_inst + "/keep.txt", bad);
            };
        ElevatedUnderUac(kWaitingParent);
        TheStandIns().answers = {IDNO};
        std::filesystem::remove_all(m_inst + "/many");  // an earlier case's
        Tree before = Snapshot(m_inst);
        Run();
        if (nCase == 0) {
            Tree inst = Snapshot(m_inst);
            EXPECT_EQ(std::count(inst.begin(), inst.end(), "many/f99=99"), 1);
            EXPECT_EQ(std::count(inst.begin(), inst.end(), "many/sub/deeper=d"), 1);
            EXPECT_EQ(UpdateExitStatus(), 0);
            // One stretch a file would be over 100.
            EXPECT_LE(TheStandIns().nUserStretches, 24) << "about one for 32 files, one for each folder and check";
        } else {
            EXPECT_EQ(UpdateExitStatus(), 1) << nCase;
            EXPECT_EQ(Snapshot(m_inst), before) << "nothing of the failed attempt stays: " << nCase;
            const std::string shown = m_stage + "\\many\\f40";
            const std::string why = nCase == 1 ? std::string(": error 13: ") + strerror(EACCES) : ": a link or reparse point";
            int nLogged = 0;
            for (const std::string& l : TheStandIns().log)
                nLogged += l.rfind("copy failed: " + shown, 0) == 0 && l.find(why) != std::string::npos;
            EXPECT_EQ(nLogged, 1) << nCase << ": " << ::testing::PrintToString(TheStandIns().log);
            EXPECT_EQ(std::filesystem::is_symlink(bad) ? "k" : "", nCase == 2 ? "k" : "");
        }
    }
}

// Any elevated run under UAC that is no relaunch of a waiting run changes nothing itself: it
// starts the launcher again at the user's level through the desktop's shell and ends with that
// run's status, or ends at once with a status of its own. Its log says why.
TEST_F(ElevationFlow, AnElevatedRunWithNoWaitingRunChangesNothingAndHandsTheUpdateToARunAtTheUsersLevel) {
    const ParentFacts kNoParent = {FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, ERROR_NOT_FOUND};
    const ParentFacts kOtherProgram = {TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, 0};
    const ParentFacts kEnded = {TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, 0};
    const struct {
        const char* pszWhat;
        ParentFacts parent;
        bool bMark;         // the object is there all the same
        DWORD dwRestart;    // what the start through the shell answers
        DWORD dwExit;       // the exit status of the run that it started
        int nStatus;
        const char* pszWhy;
    } kCases[] = {
        {"run as administrator", kNoParent, false, 0, 0, 0, "its parent process cannot be opened"},
        {"started by another elevated program", kOtherProgram, false, 0, 1, 1,
         "its parent process does not run this program's file"},
        {"the first run ended after the prompt, its object made by another", kEnded, true, 0, 3, 3,
         "its parent process has ended"},
        {"no shell of this user", kNoParent, false, ERROR_NOT_FOUND, 0, 4, "its parent process cannot be opened"},
        {"the shell's start failed", kNoParent, false, ERROR_ACCESS_DENIED, 0, 4, "its parent process cannot be opened"},
    };
    for (const auto& c : kCases) {
        SetUp();
        ElevatedUnderUac(c.parent);
        if (c.bMark) TheStandIns().marks.insert(Mark());
        TheStandIns().restartThroughShell = [&](const char*) { return c.dwRestart; };
        TheStandIns().dwRestartExitCode = c.dwExit;
        Run();
        EXPECT_EQ(Calls(), (Calls_{"restart:" + Parameters()})) << c.pszWhat;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << c.pszWhat;
        EXPECT_TRUE(TheStandIns().opens.empty()) << c.pszWhat << ": nothing opened, " << TheStandIns().opens.size();
        EXPECT_TRUE(Logged(std::string("elevated with no waiting run: ") + c.pszWhy)) << c.pszWhat;
        EXPECT_EQ(UpdateExitStatus(), c.nStatus) << c.pszWhat;
    }
}

// A relaunch whose waiting run ends goes no further: Yes in its box makes no next attempt.
TEST_F(ElevationFlow, AnElevatedRelaunchWhoseWaitingRunHasEndedMakesNoFurtherAttempt) {
    Protect();
    ElevatedUnderUac(kWaitingParent);
    TheStandIns().answers = {IDYES, IDNO};
    TheStandIns().parentRunning = [] { return TheStandIns().boxes.empty(); };  // it ends while the box is up
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Error"}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("the waiting run has ended: nothing more is done"));
    EXPECT_EQ(UpdateExitStatus(), 1);
}

// ---------------------------------------------------------------- the exit status

// Each way out of update mode has a status of its own; a relaunch's is 0 or 1 alone, as its
// waiting run reads it.
TEST_F(ElevationFlow, EachWayOutHasItsOwnExitStatus) {
    const struct {
        const char* pszWhat;
        std::function<void()> set;
        int nStatus;
    } kCases[] = {
        {"updated", [] {}, 0},
        {"No after a refusal", [this] {
             Protect();
             TheStandIns().bElevated = TRUE;
             TheStandIns().answers = {IDOK, IDNO};
         }, 1},
        {"no installation folder", [] { TheStandIns().registry.clear(); }, 2},
        {"the staging folder refused", [this] {
             m_stage = "/";
             TheStandIns().answers = {IDOK, IDNO};
         }, 3},
        {"a relaunch whose staging folder is refused", [this] {
             m_stage = "/";
             ElevatedUnderUac(kWaitingParent);
             TheStandIns().answers = {IDNO};
         }, 1},
        {"elevated with no waiting run", [] { ElevatedUnderUac({}); }, 4},
    };
    for (const auto& c : kCases) {
        SetUp();
        c.set();
        Run();
        EXPECT_EQ(UpdateExitStatus(), c.nStatus) << c.pszWhat;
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

std::string SessionLockName(const std::string& folder) {
    return std::string("Local\\ORVEX-update-") + (const char*)FolderKey(folder.c_str());
}

// A staging folder that is itself a link is refused when the attempt opens it, before any lock
// is taken or anything else is looked at, even while another run updates the folder it leads to.
TEST_F(ElevationFlow, AStagingFolderThatIsItselfALinkIsRefusedAtItsOpenBeforeTheLock) {
    std::string alias = m_dir / "stage-alias";
    ASSERT_EQ(symlink(m_stage.c_str(), alias.c_str()), 0);
    TheStandIns().marks.insert(LockName(m_stage));
    m_before = Snapshot(m_dir.Path());
    m_stage = alias;
    TheStandIns().answers = {IDOK, IDNO};
    Run();
    EXPECT_EQ(Calls(), (Calls_{"box:Update", "box:Error"}));
    EXPECT_EQ(Snapshot(m_dir.Path()), m_before);
    EXPECT_TRUE(Logged("copy failed: " + alias + ": a link or reparse point"));
    EXPECT_TRUE(Logged("attempt 1: failed: 0 files written, none kept, 0 bytes in 0 ms"));
}

TEST_F(ElevationFlow, AnotherRunsUpdateOfEitherFolderInAnySpellingFailsTheAttemptBeforeAnythingIsTouched) {
    const struct {
        const char* pszWhat;
        bool bStaging;  // whose folder the other run has
        const char* pszAlias;  // a link by which this run names it; null: the same text
        bool bOtherUser;  // the object is another account's, which this run may not open
    } kCases[] = {
        {"the staging folder", true, nullptr, false},
        // On the way: a staging folder that is itself a link is refused when it is opened.
        {"the staging folder through a link", true, "stage-alias", false},
        {"the installation", false, nullptr, false},
        {"the installation through a link", false, "inst-alias", false},
        {"the staging folder, by another user", true, nullptr, true},
        {"the installation, by another user", false, nullptr, true},
        {"the installation through a link, by another user", false, "inst-link", true},
    };
    for (const auto& c : kCases) {
        SetUp();
        std::string held = c.bStaging ? m_stage : m_inst;
        if (c.pszAlias) {
            std::string linked = c.bStaging ? m_dir.Path() : held;
            ASSERT_EQ(symlink(linked.c_str(), (m_dir / c.pszAlias).c_str()), 0);
            (c.bStaging ? m_stage : m_inst) = c.bStaging ? m_dir / (std::string(c.pszAlias) + "/stage") : m_dir / c.pszAlias;
            SetRegString(kKey, "installpath", m_inst);
            m_before = Snapshot(m_dir.Path());
        }
        if (c.bOtherUser)
            TheStandIns().refusedMarks[LockName(held)] = EACCES;
        else
            TheStandIns().marks.insert(LockName(held));
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        std::string refusal = (c.bOtherUser ? "mark-refused:" : "mark-taken:") + LockName(held);
        EXPECT_EQ(Calls(), (Calls_{"box:Update", refusal, "box:Error"})) << c.pszWhat;
        EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << c.pszWhat;
        EXPECT_TRUE(Logged("another update is running on " + (c.bStaging ? m_stage : m_inst))) << c.pszWhat;
        EXPECT_TRUE(Logged("attempt 1: failed")) << c.pszWhat;
        EXPECT_EQ(TheStandIns().marks, c.bOtherUser ? std::set<std::string>{} : std::set<std::string>{LockName(held)})
            << c.pszWhat << ": this run let go of what it had";
        EXPECT_EQ(UpdateExitStatus(), 1) << c.pszWhat;
    }
}

TEST_F(ElevationFlow, WhereNoMachineWideObjectCanBeMadeTheSessionsOwnKeepsThisSessionsRunsOut) {
    const struct {
        const char* pszWhat;
        bool bSessionHeld;    // another run of this session has the session's object
        bool bSessionRefused;  // nor can the session's object be made
        bool bUpdated;
    } kCases[] = {
        {"no other run", false, false, true},
        {"another run of this session", true, false, false},
        {"no object at all", false, true, false},
    };
    for (const auto& c : kCases) {
        SetUp();
        TheStandIns().refusedMarks[LockName(m_inst)] = EINVAL;
        if (c.bSessionHeld) TheStandIns().marks.insert(SessionLockName(m_inst));
        if (c.bSessionRefused) TheStandIns().refusedMarks[SessionLockName(m_inst)] = ENOMEM;
        TheStandIns().answers = {IDOK, IDNO};
        Run();
        const Calls_ kRefused = {"box:Update", "mark-refused:" + LockName(m_inst),
                                 (c.bSessionHeld ? "mark-taken:" : "mark-refused:") + SessionLockName(m_inst), "box:Error"};
        const Calls_ kUpdated = {"box:Update", "mark-refused:" + LockName(m_inst), MainProgram()};
        EXPECT_EQ(Calls(), c.bUpdated ? kUpdated : kRefused) << c.pszWhat;
        EXPECT_TRUE(Logged("machine-wide update lock failed: " + m_inst + ": error " + std::to_string(EINVAL) + ": " +
                           strerror(EINVAL)))
            << c.pszWhat;
        EXPECT_EQ(Logged("updates of " + m_inst + " from other sessions are not kept out"), c.bUpdated) << c.pszWhat;
        EXPECT_EQ(Logged("another update is running on " + m_inst), c.bSessionHeld) << c.pszWhat;
        EXPECT_EQ(Logged("update lock failed: " + m_inst + ": error " + std::to_string(ENOMEM) + ": " + strerror(ENOMEM)),
                  c.bSessionRefused)
            << c.pszWhat;
        EXPECT_EQ(UpdateExitStatus(), c.bUpdated ? 0 : 1) << c.pszWhat;
        if (c.bUpdated) {
            EXPECT_EQ(Snapshot(m_dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/data/",
                                                      "inst/data/a.dat=A2", "inst/keep.txt=k"}));
        } else {
            EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << c.pszWhat;
        }
        const std::set<std::string> kLeft = c.bSessionHeld ? std::set<std::string>{SessionLockName(m_inst)}
                                                           : std::set<std::string>{};
        EXPECT_EQ(TheStandIns().marks, kLeft) << c.pszWhat;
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
