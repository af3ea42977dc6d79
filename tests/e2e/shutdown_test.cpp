// The end of the session while launcher.exe updates, end to end: the driver sends the progress
// window the system's messages, as Windows does when the user signs out or shuts down (Wine
// sends none by itself), then ends the process as Windows would once the window has answered.
#include "Kill.h"
#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;

const int kSmallFiles = 500;

class ShutdownTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "old"}, {"data", kFolder}, {"data\\core.dat", "old"}};
    Tree stagingTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"data", kFolder},
                     {"data\\core.dat", "new"}, {"small", kFolder}};

    void SetUp() override {
        MakeFolders(run);
        for (int i = 0; i < kSmallFiles; i++) stagingTree["small\\f" + std::to_string(i) + ".dat"] = std::string(512, 'n');
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        registry.SetInstallPath(install);
    }
    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    // The update, its window sampled; act() is called at the first look at the window.
    Outcome RunActing(std::function<void(HWND)> act) {
        Plan plan;
        plan.program = launcher;
        plan.commandLine = UpdateLine();
        plan.folder = run;
        plan.recordFile = records;
        plan.boxes = {{kNotice, IDOK}};
        plan.sampleEveryMs = 25;
        plan.afterSample = [act](HWND hwnd, size_t n) {
            if (n == 0) act(hwnd);
        };
        plan.runTimeoutMs = 60000;
        return RunProgram(plan);
    }
};

// The names in which two trees differ, a few of them, for a short message.
std::string Differences(const Tree& a, const Tree& b) {
    std::string out;
    int n = 0;
    for (const auto& [rel, content] : a)
        if (!b.count(rel) || b.at(rel) != content) out += ++n <= 5 ? " " + rel : "";
    for (const auto& [rel, content] : b)
        if (!a.count(rel)) out += ++n <= 5 ? " +" + rel : "";
    return std::to_string(n) + " names:" + out;
}

DWORD_PTR Send(HWND hwnd, UINT uMsg, WPARAM wParam) {
    DWORD_PTR nResult = 0xBAD;
    if (!SendMessageTimeoutW(hwnd, uMsg, wParam, 0, SMTO_NORMAL, 30000, &nResult)) return 0xDEAD;
    return nResult;
}

// Asked while the attempt runs, the window refuses; the user goes back, and the update goes on.
TEST_F(ShutdownTest, TheWindowRefusesTheEndOfTheSessionAndTheUpdateGoesOn) {
    DWORD_PTR nAnswer = 0xBAD;
    Outcome o = RunActing([&](HWND hwnd) { nAnswer = Send(hwnd, WM_QUERYENDSESSION, 0); });
    EXPECT_EQ(nAnswer, (DWORD_PTR)FALSE) << o;
    EXPECT_EQ(o.exitCode, 0u) << o;
    EXPECT_TRUE(ReadTree(install) == Updated()) << Differences(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// The user ends the session anyway: the window answers WM_ENDSESSION only once the attempt has
// put everything in, so the process that the system then ends leaves the new version whole,
// nothing of ours; the same command then removes what is left of the staging folder and starts
// the program.
TEST_F(ShutdownTest, EndedAnywayTheAttemptFinishesBeforeTheProcessEnds) {
    DWORD_PTR nQuery = 0xBAD, nEnd = 0xBAD;
    Tree atEnd;
    Outcome o = RunActing([&](HWND hwnd) {
        nQuery = Send(hwnd, WM_QUERYENDSESSION, 0);
        nEnd = Send(hwnd, WM_ENDSESSION, TRUE);
        // As the system does once the window has answered; read after, since the run would
        // go on to remove the staging folder meanwhile.
        KillLauncher();
        atEnd = ReadTree(install);
    });
    EXPECT_EQ(nQuery, (DWORD_PTR)FALSE);
    EXPECT_EQ(nEnd, (DWORD_PTR)0) << o;
    EXPECT_EQ(o.exitCode, 99u) << "ended as the system ends it: " << o;
    EXPECT_TRUE(atEnd == Updated()) << "the attempt had not ended when the window answered: " << Differences(atEnd, Updated());
    // The run goes on until the system ends it: it may have begun to remove the staging folder.
    Tree left = ReadTree(staging);
    for (const auto& [rel, content] : left) EXPECT_EQ(stagingTree.count(rel) ? stagingTree.at(rel) : "", content) << rel;
    EXPECT_TRUE(Records().empty());

    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    EXPECT_TRUE(ReadTree(install) == Updated()) << Differences(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}
}  // namespace
}  // namespace e2e
