// Update mode with a staged folder that the user may enter but not list (mode 0311), run as a
// Linux user who is not root: as root, Wine lists everything. Such a folder is not an empty
// one: what it holds never reached the installation, so the attempt fails.
#include "UserUpdate.h"

namespace e2e {
namespace {
using ::testing::IsEmpty;

class ListingTest : public UserUpdateTest {
protected:
    std::string plugins = Join(staging, "plugins");
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "not a program: the old one"}};
    Tree stagingTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"plugins", kFolder},
                     {"plugins\\needed.dll", "needed"}};
    bool unlistable = false;

    void SetUp() override {
        UserUpdateTest::SetUp();
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
    }
    void TearDown() override {
        if (unlistable) SetListable(true);
    }

    // What FindFirstFileW answers on the folder's listing: 0 when it gave an entry.
    DWORD ListingError() const {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(Wide(Join(plugins, "*")).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        FindClose(h);
        return 0;
    }
    void SetListable(bool listable) {
        Chmod(listable ? "0755" : "0311", plugins,
              [&] { return ListingError() == (listable ? 0u : (DWORD)ERROR_ACCESS_DENIED); });
        unlistable = !listable;
    }
};

// Wine's processes have a full token, so the denied listing brings no elevation: one run, the
// retry box, and after No both trees as they were.
TEST_F(ListingTest, AStagedFolderThatCannotBeListedFailsTheAttemptAndKeepsTheStagingFolder) {
    exitCode = 1;  // not updated: the user answered No
    SetListable(false);
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    EXPECT_EQ(o.processesStarted, 0u) << "no relaunch and no main program: " << o;
    EXPECT_THAT(Records(), IsEmpty());
    SetListable(true);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(ReadTree(install), installTree) << "nothing is copied, and the folder made goes again";

    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "list failed: " + plugins + ": error 5: " + SystemMessage(5)), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "list failed: "), 1);
    EXPECT_EQ(Count(log, "copy failed: "), 0);
    EXPECT_EQ(Count(log, "attempt 1: failed: "), 1);
    EXPECT_EQ(Count(log, "try again? No"), 1);
    EXPECT_EQ(Count(log, "remove"), 0) << "the staging folder is not touched";
    EXPECT_EQ(Count(log, "elevation"), 0);
    EXPECT_EQ(Count(log, "relaunch"), 0);
}
}  // namespace
}  // namespace e2e
