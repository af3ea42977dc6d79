// The update killed among the renames that put its new files in, end to end: a folder of
// replaced files (one read-only) is watched through its listing, and launcher.exe is ended
// once a given number of them hold their new contents. Every installation name is checked
// after the kill, and again after the same command has run once more.
#include "Kill.h"
#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;

const char kOwnPrefix[] = "+orvex";
const int kLibFiles = 400;
// Sizes that tell the two versions apart in a listing.
const std::string kOld = "old";
const std::string kNew = "new file";

bool IsOwn(const std::string& rel) {
    size_t n = rel.find_last_of('\\');
    return rel.compare(n == std::string::npos ? 0 : n + 1, sizeof kOwnPrefix - 1, kOwnPrefix) == 0;
}

std::string LibName(int i) {
    char sz[16];
    snprintf(sz, sizeof sz, "f%03d.dll", i);
    return sz;
}

// How many of the folder's files (not ours) hold the new contents, by their listed size.
int FilesIn(const std::string& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Wide(folder + "\\f*.dll").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do n += data.nFileSizeLow == kNew.size() && data.nFileSizeHigh == 0;
    while (FindNextFileW(h, &data));
    FindClose(h);
    return n;
}

// Every way in which the tree breaks the rule that each name that was there is there, whole,
// old or new, and that nothing else is there but the update's own entries and files of ours.
std::vector<std::string> Breaks(const Tree& old, const Tree& staged, const Tree& now) {
    std::vector<std::string> out;
    for (const auto& [rel, content] : old) {
        auto it = now.find(rel);
        auto s = staged.find(rel);
        if (it == now.end())
            out.push_back("missing " + rel);
        else if (it->second != content && (s == staged.end() || it->second != s->second))
            out.push_back("torn " + rel);
    }
    for (const auto& [rel, content] : now) {
        if (old.count(rel) || IsOwn(rel)) continue;
        auto s = staged.find(rel);
        if (s == staged.end() || s->second != content) out.push_back("stray or torn " + rel);
    }
    return out;
}

class CrashSampleTest : public LauncherTest, public ::testing::WithParamInterface<int> {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "not a program: the old one"}, {"lib", kFolder},
                     {"keep.txt", "mine"}};
    Tree stagingTree{{"bin", kFolder},     {"bin\\orvex.exe", FileContent(recorder)}, {"lib", kFolder},
                     {"plugins", kFolder}, {"plugins\\fresh", kFolder},              {"plugins\\fresh\\deep.dat", "deep"}};

    void SetUp() override {
        MakeFolders(run);
        for (int i = 0; i < kLibFiles; i++) {
            installTree["lib\\" + LibName(i)] = kOld;
            stagingTree["lib\\" + LibName(i)] = kNew;
        }
        stagingTree["lib\\added.dll"] = "added";
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\lib\\" + LibName(kLibFiles / 2)).c_str(), FILE_ATTRIBUTE_READONLY));
        registry.SetInstallPath(install);
    }
    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    // Kills the update once nAt replaced files hold their new contents (the listing is looked
    // at as fast as it comes, so the kill falls a few renames later); the count seen then.
    int KillAt(int nAt) {
        int nKilledAt = -1;
        Watcher killer([&] {
            int n = FilesIn(install + "\\lib");
            if (n < nAt) return false;
            if (!KillLauncher()) return false;
            nKilledAt = n;
            return true;
        });
        Plan plan;
        plan.program = launcher;
        plan.commandLine = UpdateLine();
        plan.folder = run;
        plan.recordFile = records;
        plan.boxes = {{kNotice, IDOK}};
        plan.runTimeoutMs = 60000;
        Outcome killed = RunProgram(plan);
        EXPECT_TRUE(killer.Stop()) << "the update ended before it could be killed: " << killed;
        EXPECT_EQ(killed.exitCode, 99u) << killed;
        return nKilledAt;
    }
    // Each name that was there is there, whole, old or new; nothing else but ours.
    void ExpectEveryName(const char* pszWhen) {
        std::vector<std::string> breaks = Breaks(installTree, stagingTree, ReadTree(install));
        std::string shown;
        for (size_t i = 0; i < breaks.size() && i < 5; i++) shown += " " + breaks[i];
        EXPECT_TRUE(breaks.empty()) << pszWhen << ": " << breaks.size() << " names, among them" << shown;
    }
    void ExpectUpdated() {
        EXPECT_EQ(ReadTree(install), Updated()) << "the new version, nothing of ours";
        EXPECT_FALSE(Exists(staging));
        EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    }
};

// Killed among the renames: each name is still there, whole, old or new; the same command
// then leaves exactly the new version.
TEST_P(CrashSampleTest, AKillAmongTheRenamesKeepsEveryNameAndTheSameCommandFinishes) {
    int nKilledAt = KillAt(GetParam());
    SCOPED_TRACE("killed with " + std::to_string(nKilledAt) + " files in when the listing was read");
    ExpectEveryName("after the kill");
    EXPECT_TRUE(Records().empty());
    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    ExpectUpdated();
}

// The first renames, the middle, and the last.
INSTANTIATE_TEST_SUITE_P(Points, CrashSampleTest, ::testing::Values(1, kLibFiles / 2, kLibFiles - 1));

// Killed midway, then the same command while another program holds the staged file that the
// copy meets last: that attempt fails, the user answers No, and every name is still there,
// old or new, before the run after it finishes.
TEST_F(CrashSampleTest, AFailedRunAfterAKillKeepsEveryName) {
    int nKilledAt = KillAt(kLibFiles / 2);
    SCOPED_TRACE("killed with " + std::to_string(nKilledAt) + " files in when the listing was read");
    {
        Holder holder(BinExe("holder"), staging + "\\plugins\\fresh\\deep.dat");
        ASSERT_TRUE(holder.Holding());
        exitCode = 1;  // No: not updated
        RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
        ASSERT_TRUE(holder.Release());
    }
    ExpectEveryName("after the failed run");
    exitCode = 0;
    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    ExpectUpdated();
}
}  // namespace
}  // namespace e2e
