// Update mode on a full disk, end to end: the installation lies on a small tmpfs whose free
// space each case sets exactly with a filler file. An update needs room for all of its new
// files while the old ones are still kept: one that does not fit is refused before anything is
// written, also when it would fit once the files it replaces were gone; a disk that fills
// during the copy leaves the old version whole.
#include <algorithm>
#include <atomic>
#include <thread>

#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const unsigned long long kMiB = 1024 * 1024;
const unsigned long long kCluster = 4096;  // the tmpfs's block size, as Wine reports it

std::string Bytes(unsigned long long n, char c) { return std::string((size_t)n, c); }

unsigned long long Clusters(unsigned long long n) { return (n + kCluster - 1) / kCluster * kCluster; }

// Bytes in MB with one decimal, rounded up or down to the tenth, as the box shows them.
std::string Megabytes(unsigned long long n, bool up) {
    unsigned long long tenths = (n * 10 + (up ? kMiB - 1 : 0)) / kMiB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

unsigned long long FreeBytes(const std::string& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Wide(folder + "\\").c_str(), &available, nullptr, nullptr)) return 0;
    return available.QuadPart;
}

// The tmpfs and the scratch folder are two Unix volumes under Wine's one Z: drive, and Wine
// gives both one volume serial (0): a tmpfs folder and a scratch folder with
// the same inode number would count as one folder. The identity checks then refuse the update,
// never let a wrong one through; with this tmpfs's small inode numbers it has not happened here.
class SpaceTest : public LauncherTest {
protected:
    std::string volume = WinPath(ORVEX_SPACE_VOLUME);
    std::string install = Join(volume, "ORVEX");
    std::string filler = Join(volume, "filler.bin");
    std::string staging = scratch / "staging";
    std::string run = scratch / "run";
    std::string log = scratch / "temp\\ORVEX-launcher.log";

    void SetUp() override {
        ASSERT_TRUE(IsFolder(volume)) << "the tmpfs is not mounted: " << volume;
        DeleteTree(install);
        DeleteTree(filler);
        MakeFolders(run);
        MakeFolders(scratch / "temp");
        environment = {{"TMP", scratch / "temp"}, {"TEMP", scratch / "temp"}};
    }
    void TearDown() override {
        DeleteTree(install);
        DeleteTree(filler);
    }
    // Fills the volume until exactly nFree bytes are left.
    void LeaveFree(unsigned long long nFree) {
        unsigned long long nNow = FreeBytes(volume);
        ASSERT_GE(nNow, nFree);
        PutFile(filler, Bytes(nNow - nFree, 'f'));
        ASSERT_EQ(FreeBytes(volume), nFree);
    }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    Box ShortBox(const std::string& needed, const std::string& free) const {
        return {TEXT_CAPTION_ERROR, Filled(TEXT_SPACE_SHORT, {install, needed, free}), {kYes, kNo}};
    }
};

// As reported: 1.8 MiB new beside a 1.8 MiB replacement of a 1 MiB core.dat, with 2 MiB free.
// The copy needs 3.7 MB: both new files whole, since the old core.dat stays until the end.
class ReportedSpaceTest : public SpaceTest {
protected:
    const unsigned long long kStaged = 1887437;  // 1.8 MiB
    Tree installTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kMiB, 'o')},
                     {"readme.txt", "old readme"}};
    Tree stagingTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kStaged, 'c')},
                     {"data\\new.dat", Bytes(kStaged, 'n')}};
    Box refused = ShortBox("3.7 MB", "2.0 MB");

    void SetUp() override {
        SpaceTest::SetUp();
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        registry.SetInstallPath(install);
        LeaveFree(2 * kMiB);
    }
};

// Nothing is written, and Yes measures again.
TEST_F(ReportedSpaceTest, AnUpdateThatDoesNotFitLeavesEverythingAsItWas) {
    exitCode = 1;  // not updated: the user answered No
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {refused, IDYES}, {refused, IDNO}});

    EXPECT_EQ(ReadTree(install), installTree) << "every old file byte for byte, and no new file";
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(FreeBytes(volume), 2 * kMiB);
    // Each new file in whole clusters, bin\orvex.exe too, the replaced files given no credit.
    unsigned long long nNeeded = 2 * Clusters(kStaged) + Clusters(FileContent(recorder).size()) + 64 * 1024;
    std::string space = "space: " + std::to_string(nNeeded) + " bytes needed, 2097152 bytes free in " + install +
                        ": does not fit";
    RunLog lines = ReadRunLog(log);
    ASSERT_GE(lines.lines.size(), 2u);
    lines.lines[0] = MaskedProcess(lines.lines[0]);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{BlockStart(false), lines.lines[1], "mode: update, staging folder " + staging,
                                                     "installation folder: " + install + " (32-bit registry view)", "attempt 1", space,
                                                     "try again? Yes", space, "try again? No", "end"}));
}

// Space freed while the box is up: Yes measures again, and the update goes through.
TEST_F(ReportedSpaceTest, YesAfterSpaceIsFreedFinishesTheUpdate) {
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {refused, IDYES, [&] { DeleteTree(filler); }}});

    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// The staging folder moved away while the box is up, and another folder put at its name: the
// attempt holds the folder that it opened, so Yes measures and copies that one, from where it
// went, and the folder now at its name is never read nor removed. The removal goes through the
// held folder too: Windows removes it where it went; Wine deletes an entry by the path that its
// folder was opened with, which no longer leads to it, so there some of the held folder's
// entries stay (logged), and none of the other folder's goes.
TEST_F(ReportedSpaceTest, AStagingFolderSwappedWhileTheBoxIsUpIsTheOneUpdatedFrom) {
    std::string moved = scratch / "moved";
    Tree other{{"bin", kFolder}, {"bin\\orvex.exe", "not the staged program"}, {"evil.dat", "e"}};
    Outcome o = RunLauncher(UpdateLine(), run,
                            {{kNotice, IDOK},
                             {refused, IDYES, [&] {
                                  DeleteTree(filler);
                                  ASSERT_TRUE(MoveFileW(Wide(staging).c_str(), Wide(moved).c_str()));
                                  WriteTree(staging, other);
                              }}});

    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_TRUE(ReadTree(install) == updated) << "the held folder's files, and none of the other's";
    EXPECT_EQ(ReadTree(staging), other);
    for (const auto& [k, v] : ReadTree(moved)) {
        auto it = stagingTree.find(k);
        EXPECT_TRUE(it != stagingTree.end() && it->second == v) << "left in the held folder: " << k;
    }
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// A 3.5 MiB replacement of a 3 MiB file with 1 MiB free: it would fit once the old file was
// gone, but the old file stays until the attempt has succeeded, so it is refused with nothing
// written; once the room is there, Yes finishes the update.
TEST_F(SpaceTest, AReplacementGetsNoCreditForTheFileItReplaces) {
    Tree installTree{{"bin", kFolder},  {"bin\\orvex.exe", "not a program: the old bin\\orvex.exe"},
                     {"data", kFolder}, {"data\\core.dat", Bytes(3 * kMiB, 'o')}};
    Tree stagingTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(3 * kMiB + kMiB / 2, 'c')}};
    WriteTree(install, installTree);
    WriteTree(staging, stagingTree);
    registry.SetInstallPath(install);
    unsigned long long nFree = Clusters(FileContent(recorder).size()) + kMiB;
    LeaveFree(nFree);
    unsigned long long nNeeded = Clusters(FileContent(recorder).size()) + Clusters(3 * kMiB + kMiB / 2) + 64 * 1024;
    Box refused = ShortBox(Megabytes(nNeeded, true), Megabytes(nFree, false));
    auto whileAsked = [&] {
        EXPECT_EQ(ReadTree(install), installTree);
        DeleteTree(filler);
    };

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {refused, IDYES, whileAsked}});

    EXPECT_EQ(ReadTree(install), stagingTree);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}

// Space that another program takes after the measure: while the large file's new copy is
// written, 1 MiB more of the volume goes, and the write fails with error 112 near its end.
// The installation is the old version byte for byte, with nothing of ours in it.
TEST_F(SpaceTest, ADiskThatFillsDuringAFileLeavesTheOldVersion) {
    exitCode = 1;  // not updated: the user answered No
    const unsigned long long kLarge = 40 * kMiB;
    Tree installTree{{"bin", kFolder},  {"bin\\orvex.exe", "not a program: the old bin\\orvex.exe"},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kMiB, 'o')}, {"readme.txt", "old readme"}};
    Tree stagingTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kLarge, 'c')}, {"readme.txt", "new readme"}};
    WriteTree(install, installTree);
    WriteTree(staging, stagingTree);
    registry.SetInstallPath(install);
    LeaveFree(Clusters(FileContent(recorder).size()) + Clusters(kLarge) + kCluster + 64 * 1024);
    std::string taken = Join(volume, "taken.bin");
    std::atomic<bool> stop{false}, took{false};
    std::thread other([&] {
        for (; !stop && !took; Sleep(0)) {
            WIN32_FIND_DATAW data;
            HANDLE h = FindFirstFileW(Wide(install + "\\data\\+orvex*").c_str(), &data);
            if (h == INVALID_HANDLE_VALUE) continue;
            FindClose(h);
            PutFile(taken, Bytes(kMiB, 't'));
            took = true;
        }
    });

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    stop = true;
    other.join();
    DeleteTree(taken);

    ASSERT_TRUE(took) << "the other program never saw the new file";
    EXPECT_EQ(ReadTree(install), installTree) << "every old file byte for byte, no new one, nothing of ours";
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    RunLog lines = ReadRunLog(log);
    EXPECT_THAT(lines.lines, Contains("copy failed: " + staging + "\\data\\core.dat -> " + install +
                                      "\\data\\core.dat: error 112: " + SystemMessage(112)));
}
}  // namespace
}  // namespace e2e
