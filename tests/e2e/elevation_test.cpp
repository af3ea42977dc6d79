// Update mode on an installation that this user may not write, end to end. Runs as a Linux
// user who is not root (orvex_e2e_user_test), since Wine refuses root nothing, and starts the
// launcher with the limited token, as UAC does; under Wine, runas then starts a limited
// process again, at once, so the relaunch meets the same refusal and must not ask again.
#include "UserUpdate.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
TEST_F(ElevationTest, AProtectedInstallationIsHandedToOneRelaunchThatShowsTheRetryAndNeverAsksAgain) {
    Protect();
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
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

// Read-only, hidden and system targets, which Windows refuses to replace with error 5, for a
// user whom that refusal binds: renamed aside as they are and replaced, with no elevation
// prompt and no retry box.
TEST_F(ElevationTest, ReadOnlyHiddenAndSystemTargetsAreReplacedWithoutAPrompt) {
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\data\\core.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\data\\keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\bin\\orvex.exe").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated) << ::testing::PrintToString(Log());
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u) << "bin\\orvex.exe alone: " << o;
    EXPECT_EQ(GetFileAttributesW(Wide(install + "\\data\\keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              (DWORD)FILE_ATTRIBUTE_READONLY) << "a file that the update does not carry is left as it is";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "elevation"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "copy failed"), 0);
    EXPECT_EQ(Count(log, "remove failed"), 0) << "the old files went, their attributes cleared";
}

// A failed attempt puts a read-only target back exactly as it was, its attribute too.
TEST_F(ElevationTest, AFailedAttemptPutsAReadOnlyTargetBackAsItWas) {
    installTree["plugins"] = "a file where a folder is staged";
    stagingTree["plugins"] = kFolder;
    stagingTree["plugins\\p.dll"] = "plugin";
    WriteTree(install, installTree);
    WriteTree(staging, stagingTree);
    std::wstring core = Wide(install + "\\data\\core.dat");
    ASSERT_TRUE(SetFileAttributesW(core.c_str(), FILE_ATTRIBUTE_READONLY));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    EXPECT_EQ(GetFileAttributesW(core.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              (DWORD)FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(core.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u) << o;
    EXPECT_EQ(Count(Log(), "elevation"), 0) << ::testing::PrintToString(Log());
}
}  // namespace
}  // namespace e2e
