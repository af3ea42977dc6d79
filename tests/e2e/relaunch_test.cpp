// The elevated relaunch against a staging folder that its user owns, end to end. The launcher
// runs as the relaunch: its object is held as the waiting first run holds it, and it is given
// the staging folder as that run gives it (its final path). Under Wine every process counts as
// elevated. The removal, which the relaunch leaves to the first run, is raced in a first run. Each case checks the installation, the staging folder, the folder outside that the
// user points a link at, the boxes, the exit status and the run log.
#include "Elevation.h"
#include "FileSystem.h"
#include "Launcher.h"
#include "RunAs.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::IsEmpty;

class RelaunchTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string temp = scratch / "temp";
    std::string install = scratch / "inst";
    std::string staging = scratch / "stage";
    std::string outside = scratch / "outside";
    std::string moved = scratch / "moved";  // where the user's program puts the folder that it swaps
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "old"}, {"data", kFolder}, {"data\\core.dat", "old"}};
    Tree outsideTree{{"Tasks", kFolder}, {"Tasks\\t.job", "task"}, {"secret.txt", "secret"}, {"0big", kFolder}};

    void SetUp() override {
        MakeFolders(run);
        MakeFolders(temp);
        // The files of a staged 0big, outside too: a delete that went through the link would show.
        for (int i = 0; i < kBig; i++) outsideTree[Big(i)] = "outside " + std::to_string(i);
        WriteTree(install, installTree);
        WriteTree(outside, outsideTree);
        registry.SetInstallPath(install);
        environment = {{"TMP", temp}, {"TEMP", temp}};
    }

    static constexpr int kBig = 2000;
    static std::string Big(int i) {
        char sz[32];
        wsprintfA(sz, "0big\\f%04d", i);
        return sz;
    }

    // Runs the launcher as the elevated relaunch of a run that waits on `given`: with the full
    // token, and that run as its parent, as the consent step starts it. The run's object is
    // not held: the relaunch does not ask for it.
    Outcome RunRelaunch(const std::string& given, std::vector<Expected> boxes = {}) {
        WaitingRun waiting(launcher, scratch / "waiting");
        EXPECT_NE(waiting.Process(), nullptr);
        limitedToken = false;
        parent = waiting.Process();
        Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + given + "\"", run, std::move(boxes));
        parent = nullptr;
        return o;
    }

    std::vector<std::string> Log() const { return ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines; }
    static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
        return (int)std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // A Linux shell that waits (a minute at most) for `until` to hold, then moves the staged
    // folder rel away and puts a link to the folder outside in its place: the user's racing
    // program. Paths go in single quotes: the command line is split as Windows splits it.
    void SwapWhen(const std::string& until, const std::string& rel) {
        std::string from = UnixPath(Join(staging, rel)), to = UnixPath(moved), target = UnixPath(outside);
        std::string ready = scratch / "racer.ready";
        RunLinux("Z:\\usr\\bin\\timeout", "timeout 60 sh -c \"touch '" + UnixPath(scratch.Path()) + "/racer.ready'; until " +
                                                   until + "; do :; done; mv '" + from + "' '" + to + "' && ln -s '" +
                                                   target + "' '" + from + "'\"");
        for (DWORD start = GetTickCount(); !Exists(ready) && GetTickCount() - start < 15000;) Sleep(10);
        ASSERT_TRUE(Exists(ready)) << "the racing shell did not start";
    }

    // The entries that differ between two whole trees, each with what it was and is.
    static std::vector<std::string> Changed(const Tree& before, const Tree& after) {
        std::vector<std::string> out;
        for (const auto& [k, v] : before) {
            auto it = after.find(k);
            if (it == after.end() || it->second != v) out.push_back(k + ": " + v + " -> " + (it == after.end() ? "gone" : it->second));
        }
        for (const auto& [k, v] : after)
            if (!before.count(k)) out.push_back(k + ": new " + v);
        return out;
    }

    Tree Updated(const Tree& staged) const {
        Tree t = installTree;
        for (const auto& [k, v] : staged) t[k] = v;
        return t;
    }
};

// A staged symlink to a file outside and a staged hard link: the relaunch copies neither (a
// run at the user's level would copy both by their contents), fails its attempt and keeps the
// staging folder; the installation stays as it was.
TEST_F(RelaunchTest, AStagedFileLinkAndAHardLinkAreFailedEntries) {
    Tree staged{{"bin", kFolder}, {"bin\\orvex.exe", "new"}, {"data", kFolder}, {"data\\core.dat", "new"}};
    WriteTree(staging, staged);
    ASSERT_TRUE(MakeSymlink(Join(outside, "secret.txt"), Join(staging, "data\\lnk.dll")));
    RunLinux("Z:\\bin\\ln", "ln \"" + UnixPath(Join(outside, "secret.txt")) + "\" \"" + UnixPath(Join(staging, "data\\hard.dll")) + "\"");
    for (DWORD start = GetTickCount(); !Exists(Join(staging, "data\\hard.dll")) && GetTickCount() - start < 15000;) Sleep(10);
    exitCode = 1;

    Outcome o = RunRelaunch(staging, {{CopyFailureBox(staging, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    Tree stagedAfter = staged;
    stagedAfter["data\\lnk.dll"] = "secret";  // Wine shows a file link as the file
    stagedAfter["data\\hard.dll"] = "secret";
    EXPECT_EQ(ReadTree(staging), stagedAfter);
    EXPECT_EQ(ReadTree(outside), outsideTree);
    EXPECT_THAT(Records(), IsEmpty());
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "copy failed: " + Join(staging, "data\\hard.dll") + ": a file with more than one link"), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "copy failed: " + Join(staging, "data\\lnk.dll") + ": not the entry that its folder listed"), 1);
    EXPECT_EQ(Count(log, "copy failed: "), 2);
    EXPECT_EQ(Count(log, "remove failed: "), 0);
}

// The staging folder's parent made a link after the first run named the folder: the relaunch
// finds another final path on its handle, refuses the folder and touches neither tree.
TEST_F(RelaunchTest, ALinkedAncestorOfTheStagingFolderIsRefused) {
    std::string parent = scratch / "parent", real = scratch / "parent.real";
    std::string given = Join(parent, "stage");
    WriteTree(Join(real, "stage"), {{"data", kFolder}, {"data\\core.dat", "new"}});
    WriteTree(Join(outside, "stage"), {{"data", kFolder}, {"data\\core.dat", "evil"}, {"evil.dll", "evil"}});
    Tree outsideNow = ReadTree(outside);
    ASSERT_TRUE(MakeSymlink(outside, parent));
    exitCode = 1;

    Outcome o = RunRelaunch(given, {{CopyFailureBox(given, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(outside), outsideNow);
    EXPECT_EQ(ReadTree(real), (Tree{{"stage", kFolder}, {"stage\\data", kFolder}, {"stage\\data\\core.dat", "new"}}));
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "copy failed: " + given + ": its final path is " + Join(outside, "stage")), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "copy failed: "), 1);
    EXPECT_EQ(Count(log, "remove failed: "), 0);
}

// The installation reached through a link: a folder above it, or the installation itself.
// The relaunch follows a link only where its user could neither make nor change it; under
// Wine, which keeps no ACLs, every file and folder grants its owner everything, so no link is
// such a one and each attempt fails with the reason, touching no tree.
TEST_F(RelaunchTest, ALinkOnTheWayToTheInstallationIsNotFollowedWhereItsUserMayChangeIt) {
    Tree staged{{"data", kFolder}, {"data\\core.dat", "new"}};
    WriteTree(staging, staged);
    ASSERT_TRUE(MakeSymlink(scratch.Path(), scratch / "via"));
    ASSERT_TRUE(MakeSymlink(install, scratch / "inst link"));
    MakeFolders(scratch / "waiting");  // the waiting run's own folder
    exitCode = 1;
    struct Case {
        std::string stored;  // the installation as the registry gives it
        std::string link;    // the link on the way
    };
    for (const Case& c : {Case{Join(scratch / "via", "inst"), scratch / "via"}, Case{scratch / "inst link", scratch / "inst link"}}) {
        SCOPED_TRACE(c.stored);
        registry.SetInstallPath(c.stored);
        Tree before = ReadTree(scratch.Path());
        Outcome o = RunRelaunch(staging, {{CopyFailureBox(staging, c.stored), IDNO}});
        Tree after = ReadTree(scratch.Path());
        after.erase("temp\\ORVEX-launcher.log");
        before.erase("temp\\ORVEX-launcher.log");
        EXPECT_EQ(Changed(before, after), std::vector<std::string>{}) << "no tree changed";
        EXPECT_EQ(ReadTree(install), installTree);
        std::vector<std::string> log = Log();
        EXPECT_EQ(Count(log, "copy failed: " + c.link + ": a link that its user may change"), 1)
            << ::testing::PrintToString(log);
        DeleteFileW(Wide(Join(temp, "ORVEX-launcher.log")).c_str());
    }
}

// A staged folder swapped for a link to a folder outside while the copy is inside it. Wine
// opens an entry relative to a folder's handle by that folder's path, so the entries that come
// after the swap lead through the link; each is refused on its handle (its id and name are
// another file's), so the installation gets no file from outside, the attempt fails, and the
// staging folder stays. (Windows keeps the handle on the moved folder: the copy would simply
// go on there.)
TEST_F(RelaunchTest, AFolderSwappedForALinkDuringTheCopyLeadsNowhere) {
    Tree staged{{"z.txt", "z"}, {"a", kFolder}, {"a\\0big", kFolder}};
    for (int i = 0; i < kBig; i++) staged["a\\" + Big(i)] = "staged " + std::to_string(i);
    WriteTree(staging, staged);
    // The folder's target made: the walk is inside it, checking its files (they are written
    // only once every target is checked).
    std::string copied = UnixPath(install) + "/a/0big";
    SwapWhen("[ -d '" + copied + "' ]", "a");
    longUpdate = true;
    exitCode = 1;

    Outcome o = RunRelaunch(staging, {{CopyFailureBox(staging, install), IDNO}});

    EXPECT_EQ(ReadTree(outside), outsideTree);
    // The failed attempt wrote nothing, and took away the folders it made.
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), (Tree{{"a", "<link>"}, {"z.txt", "z"}}));
    Tree movedTree;  // the staged a, whole
    for (const auto& [k, v] : staged)
        if (k.rfind("a\\", 0) == 0) movedTree[k.substr(2)] = v;
    EXPECT_EQ(ReadTree(moved), movedTree);
    EXPECT_THAT(Records(), IsEmpty());
    // Every failure is an entry of the swapped folder, refused on its handle or not opened.
    std::vector<std::string> log = Log();
    int nFailed = 0;
    for (const std::string& line : log) {
        if (line.rfind("copy failed: ", 0) != 0) continue;
        nFailed++;
        EXPECT_EQ(line.rfind("copy failed: " + Join(staging, "a\\0big\\f"), 0), 0u) << line;
        EXPECT_TRUE(line.find(": not the entry that its folder listed") != std::string::npos ||
                    line.find(": error 6: ") != std::string::npos)
            << line;
    }
    // What Wine lists through the moved folder's path after the swap may end early; nothing
    // that it lists is copied from outside.
    EXPECT_GT(nFailed, 0);
    EXPECT_LE(nFailed, kBig);
    EXPECT_EQ(Count(log, "remove failed: "), 0);
}

// The same swap while the removal deletes the folder's files. The relaunch removes nothing
// that its user can change, so the removal is the first run's, at the user's own level, and
// it keeps to the tree all the same: what is left of the files stays in the folder that was
// moved, and nothing outside is deleted.
TEST_F(RelaunchTest, AFolderSwappedForALinkDuringTheRemovalLeadsNowhere) {
    Tree staged{{"z.txt", "z"}, {"a", kFolder}, {"a\\0big", kFolder}};
    for (int i = 0; i < kBig; i++) staged["a\\" + Big(i)] = "staged " + std::to_string(i);
    WriteTree(staging, staged);
    std::string big = UnixPath(Join(staging, "a\\0big"));
    SwapWhen("[ -d '" + big + "' ] && [ $(ls '" + big + "' | wc -l) -lt 1900 ]", "a");
    longUpdate = true;

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated(staged));
    EXPECT_EQ(ReadTree(outside), outsideTree);
    EXPECT_EQ(ReadTree(staging), (Tree{{"a", "<link>"}}));
    // Each file left in the moved folder is a staged one, as it was staged.
    for (const auto& [k, v] : ReadTree(moved)) {
        auto it = staged.find("a\\" + k);
        EXPECT_TRUE(it != staged.end() && it->second == v) << k;
    }
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "copy failed: "), 0) << ::testing::PrintToString(log);
    // Every entry that the removal left is logged below the staging folder.
    EXPECT_GT(Count(log, "remove failed: " + staging), 0);
    EXPECT_EQ(Count(log, "remove failed: "), Count(log, "remove failed: " + staging));
}
}  // namespace
}  // namespace e2e
