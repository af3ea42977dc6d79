// The run from start-up to the end, with stand-in flows that record how they were called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "CWinApp.h"
#include "Elevation.h"
#include "LaunchFlow.h"
#include "LauncherApp.h"
#include "LauncherDlg.h"
#include "StandIns.h"
#include "UpdateFlow.h"

namespace {
CWnd* g_pOwner = nullptr;
}  // namespace

void LaunchDataFile(CWnd* pOwner) {
    g_pOwner = pOwner;
    TheStandIns().calls.push_back("launch");
}

int g_nUpdateExitStatus = 0;
int UpdateExitStatus() { return g_nUpdateExitStatus; }

// Each folder that a run was identified for, with the number of opens made before.
std::vector<std::pair<std::string, size_t>> g_identified;
BOOL LogsWithUsersRights() { return TheStandIns().parent.bToken && !TheStandIns().parent.bOtherAccount; }
RunKind IdentifyRun(const char* pszStagingFolder) {
    g_identified.emplace_back(pszStagingFolder, TheStandIns().opens.size());
    return kRunFirst;
}

void ApplyUpdate(CWnd* pOwner, const char* pszStagingFolder) {
    g_pOwner = pOwner;
    TheStandIns().calls.push_back(std::string("update:") + pszStagingFolder);
}

namespace {
std::vector<std::string> RunLauncher(const char* pszLine) {
    ResetStandIns();
    g_pOwner = nullptr;
    TheStandIns().pszCommandLine = pszLine;
    EXPECT_EQ(AfxGetApp(), &theApp);
    AfxWinMain();
    EXPECT_EQ(theApp.m_pMainWnd, nullptr) << "the dialog is gone once the run is over";
    EXPECT_NE(g_pOwner, nullptr) << "the flow owns its boxes by the host dialog";
    return TheStandIns().calls;
}

std::vector<std::string> Expected(const std::string& flow) {
    return {"dialog:102", flow, "end-dialog:1", "quit:0"};
}

TEST(Dispatch, ChoosesTheModeByCountAndSwitch) {
    const struct {
        const char* pszLine;
        const char* pszFlow;
    } kCases[] = {
        {R"(prog -install "C:\x")", R"(update:C:\x)"},
        {R"(prog "-install" C:\x)", R"(update:C:\x)"},
        {R"("C:\Games\launcher.exe" -install "C:\a b\")", R"(update:C:\a b\)"},
        {R"(prog -install C:\x)", "launch"},
        {R"(prog -INSTALL "C:\x")", "launch"},
        {R"(prog -Install "C:\x")", "launch"},
        {R"(prog -installx "C:\x")", "launch"},
        {R"(prog -instal "C:\x")", "launch"},
        {R"(prog -install "C:\x" extra)", "launch"},
        {R"(prog -install)", "launch"},
        {R"(prog)", "launch"},
        {R"(prog data.qxb)", "launch"},
        {"", "launch"},
        {nullptr, "launch"},
    };
    for (auto c : kCases) {
        EXPECT_EQ(RunLauncher(c.pszLine), Expected(c.pszFlow)) << (c.pszLine ? c.pszLine : "(no command line)");
    }
}

// The run log's block: the version and the whole command line, the mode, and its end around
// the flow's own lines (none from the stand-in flows here).
TEST(Dispatch, LogBlockNamesTheVersionTheCommandLineAndTheMode) {
    const std::string kStarted = "ORVEX launcher " ORVEX_VERSION " started: ";
    // Before it: the process, the system and the token (the stand-in's is elevated).
    const std::string kFacts = "process " + std::to_string(getpid()) + " on the native stand-in, token elevated";
    const struct {
        const char* pszLine;
        std::vector<std::string> log;
    } kCases[] = {
        {R"("C:\a b\launcher.exe" -install "C:\st age")",
         {kFacts, kStarted + R"("C:\a b\launcher.exe" -install "C:\st age")", R"(mode: update, staging folder C:\st age)",
          "end"}},
        {R"(prog -install C:\x)", {kFacts, kStarted + R"(prog -install C:\x)", "mode: launch", "end"}},
        {nullptr, {kFacts, kStarted + "(null)", "mode: launch", "end"}},
    };
    for (auto c : kCases) {
        RunLauncher(c.pszLine);
        EXPECT_EQ(TheStandIns().log, c.log) << (c.pszLine ? c.pszLine : "(no command line)");
    }
}

// An update's run knows what it is before its log is opened, and an elevated relaunch opens and
// rotates it with its user's rights (here: a parent's token taken), never its own.
TEST(Dispatch, AnUpdateIsIdentifiedBeforeItsLogIsOpenedWhichAUsersTokenOpens) {
    for (BOOL bToken : {FALSE, TRUE}) {
        ResetStandIns();
        g_identified.clear();
        TheStandIns().parent.bToken = bToken;
        TheStandIns().pszCommandLine = R"(prog -install "C:\x")";
        AfxWinMain();
        using Identified = std::vector<std::pair<std::string, size_t>>;
        EXPECT_EQ(g_identified, (Identified{{R"(C:\x)", 0}})) << bToken;
        EXPECT_EQ(TheStandIns().opens, std::vector<std::string>{bToken ? "user:log" : "self:log"}) << bToken;
        EXPECT_FALSE(TheStandIns().bActingAsUser) << "back on its own token after the log's open";
    }
    g_identified.clear();
    ResetStandIns();
    TheStandIns().pszCommandLine = "prog";
    AfxWinMain();
    EXPECT_TRUE(g_identified.empty()) << "launch mode";
}

TEST(Dispatch, HelpCommandIsRoutedToTheFramework) {
    EXPECT_TRUE(theApp.OnCmdMsg(ID_HELP));
    EXPECT_FALSE(theApp.OnCmdMsg(1));
}

TEST(Dispatch, InitInstanceNeverAsksForAMessageLoop) {
    ResetStandIns();
    TheStandIns().pszCommandLine = "prog";
    EXPECT_FALSE(theApp.InitInstance());
}
}  // namespace

namespace {
// A relaunch's result reaches the run that waits for it as the exit status.
TEST(Dispatch, TheExitStatusIsTheUpdatesAfterTheRun) {
    for (int nStatus : {0, 1}) {
        ResetStandIns();
        g_nUpdateExitStatus = nStatus;
        TheStandIns().pszCommandLine = R"(prog -install "C:\x")";
        EXPECT_EQ(AfxWinMain(), nStatus);
    }
    g_nUpdateExitStatus = 0;
}
}  // namespace
