// Update mode on an installation that this user may not write, end to end. Runs as a Linux
// user who is not root (orvex_e2e_user_test), since Wine refuses root nothing, and starts the
// launcher with the limited token, as UAC does; under Wine, runas then starts a limited
// process again, at once, so the relaunch meets the same refusal and must not ask again.
#include "UserUpdate.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kLine[] = "Updating your ORVEX installation\xE2\x80\xA6";  // ends in U+2026

// Whether a visible window titled "Update" that is not a box (the waiting window) is up.
bool WaitingWindowUp() {
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t title[32] = L"";
        GetWindowTextW(h, title, 32);
        if (IsWindowVisible(h) && lstrcmpW(title, L"Update") == 0 && !GetDlgItem(h, IDOK) && !GetDlgItem(h, IDNO))
            return true;
    }
    return false;
}

class ElevationTest : public UserUpdateTest {
protected:
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "not a program: the old one"}, {"data", kFolder},
                     {"data\\core.dat", "old"}, {"data\\keep.txt", "mine"}};
    Tree stagingTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"data", kFolder},
                     {"data\\core.dat", "new"}, {"data\\extra", kFolder}, {"data\\extra\\more.txt", "more"}};
    bool protectedInstall = false;

    void SetUp() override {
        UserUpdateTest::SetUp();
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        limitedToken = true;
    }
    void TearDown() override {
        if (protectedInstall) SetWritable(install, true);
    }

    // Takes the write permission of every entry away from the user (or gives it back).
    void SetWritable(const std::string& folder, bool writable) {
        std::string probe = Join(folder, "probe.tmp");
        Chmod(writable ? "-R u+w" : "-R a-w", folder, [&] {
            HANDLE h = CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            DWORD error = GetLastError();
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            return writable ? h != INVALID_HANDLE_VALUE : error == ERROR_ACCESS_DENIED;
        });
    }
    void Protect() {
        SetWritable(install, false);
        protectedInstall = true;
    }
};

// Exactly one relaunch, limited again under Wine: it copies, is refused too, shows the retry
// box itself and never asks; No leaves both trees as they were, and nothing else is started.
// While the relaunch works, the first run shows a window of its own, which owned the prompt,
// and hides it while the relaunch's box is up.
TEST_F(ElevationTest, AProtectedInstallationIsHandedToOneRelaunchThatShowsTheRetryAndNeverAsksAgain) {
    Protect();
    longUpdate = true;  // the waiting window
    sampleEveryMs = 25;
    bool hiddenAtBox = false;
    Outcome o = RunLauncher(UpdateLine(), run,
                            {{kNotice, IDOK},
                             {CopyFailureBox(staging, install), IDNO, [&] {
                                  // The first run looks every 100 ms; a second is plenty.
                                  for (DWORD t = GetTickCount(); !hiddenAtBox && GetTickCount() - t < 1000; Sleep(20))
                                      hiddenAtBox = !WaitingWindowUp();
                              }}});
    ASSERT_EQ(o.boxProcesses.size(), 2u) << o << ::testing::PrintToString(Log());
    EXPECT_EQ(o.boxProcesses[0], o.processId) << "the notice, once, from the first run";
    EXPECT_NE(o.boxProcesses[1], o.processId) << "the retry box, from the relaunch";
    EXPECT_EQ(o.processesStarted, 1u) << "the relaunch, and nothing more: " << o;
    EXPECT_THAT(Records(), IsEmpty()) << "bin\\orvex.exe is not started";
    SetWritable(install, true);
    protectedInstall = false;
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);

    std::vector<std::string> log = Log();
    const std::string started = "ORVEX launcher " ORVEX_VERSION " started: ";
    ASSERT_EQ(Count(log, started), 2) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, started + UpdateLine()), 2) << "the shell quotes the program; the folder is absolute";
    EXPECT_EQ(Count(log, "mode: update, staging folder " + staging), 2) << "the relaunch got the same folder";
    EXPECT_EQ(Count(log, "elevation asked for: "), 1);
    EXPECT_EQ(Count(log, "relaunch: -install \"" + staging + "\""), 1);
    EXPECT_EQ(Count(log, "relaunched by a waiting run"), 1);
    EXPECT_EQ(Count(log, "try again? No"), 1);
    EXPECT_EQ(Count(log, "relaunch ended: 1"), 1) << "the relaunch did not update";
    // The refusals are real, error 5, in both runs; the file below the folder that could not be
    // made is not found.
    for (const char* rel : {"bin\\orvex.exe", "data\\core.dat", "data\\extra"})
        EXPECT_EQ(Count(log, "copy failed: " + Join(staging, rel) + " -> " + Join(install, rel) + ": error 5: " +
                                 SystemMessage(5)),
                  2)
            << rel;
    EXPECT_EQ(Count(log, "copy failed: "), 8);

    // The waiting window: up while the relaunch worked, answering, with a moving bar; the one
    // that the shell was given as the prompt's owner; hidden while the relaunch's box was up.
    ASSERT_FALSE(o.samples.empty()) << "the first run showed no window while the relaunch worked";
    for (const WindowSample& w : o.samples) {
        SCOPED_TRACE("sample at " + std::to_string(w.atMs) + " ms");
        EXPECT_EQ(w.hwnd, o.samples[0].hwnd);
        EXPECT_EQ(w.title, "Update");
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ(w.texts[0], kLine);
        EXPECT_TRUE(w.hasBar && w.marquee);
        EXPECT_TRUE(w.enabled);
        EXPECT_EQ(w.buttons, 0);
        EXPECT_LE(w.answerMs, 500u);
    }
    EXPECT_EQ(Count(log, "elevation prompt owned by window " + std::to_string((int)(INT_PTR)o.samples[0].hwnd)), 1)
        << ::testing::PrintToString(log);
    EXPECT_TRUE(hiddenAtBox) << "the waiting window stayed up beside the relaunch's box";
}

// The same user and token with an installation that it may write: no relaunch.
TEST_F(ElevationTest, AWritableInstallationUpdatesWithoutARelaunch) {
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u) << "bin\\orvex.exe alone: " << o;
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "elevation"), 0);
}
}  // namespace
}  // namespace e2e
