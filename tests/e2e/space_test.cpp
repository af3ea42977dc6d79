// Update mode on a full disk, end to end: the installation lies on a small tmpfs whose free
// space each case sets exactly with a filler file. An update that does not fit is refused
// before anything is written; one that fits only because the files it replaces are credited
// goes through.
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
        return {"Error",
                "There is not enough free space on the drive of " + install + " to update ORVEX: " + needed +
                    " are needed, " + free + " are free. Free some space, then try again.\n\nTry again?",
                {kYes, kNo}};
    }
};

// As reported: 1.8 MiB new beside a 1.8 MiB replacement of a 1 MiB core.dat, with 2 MiB free.
// The copy would need 2.7 MB.
class ReportedSpaceTest : public SpaceTest {
protected:
    const unsigned long long kStaged = 1887437;  // 1.8 MiB
    Tree installTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kMiB, 'o')},
                     {"readme.txt", "old readme"}};
    Tree stagingTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(kStaged, 'c')},
                     {"data\\new.dat", Bytes(kStaged, 'n')}};
    Box refused = ShortBox("2.7 MB", "2.0 MB");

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
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {refused, IDYES}, {refused, IDNO}});

    EXPECT_EQ(ReadTree(install), installTree) << "every old file byte for byte, and no new file";
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(FreeBytes(volume), 2 * kMiB);
    // Each file in whole clusters: the new one, and the replacement less the old file's clusters.
    unsigned long long nNeeded = 2 * ((kStaged + kCluster - 1) / kCluster * kCluster) - kMiB + 64 * 1024;
    std::string space = "space: " + std::to_string(nNeeded) + " bytes needed, 2097152 bytes free in " + install +
                        ": does not fit";
    RunLog lines = ReadRunLog(log);
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines, (std::vector<std::string>{lines.lines[0], "mode: update, staging folder " + staging,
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

// A 3.5 MiB replacement of a 3 MiB file with 1 MiB free: it fits only because the old file's
// room is credited, and the update completes.
TEST_F(SpaceTest, AReplacementThatFitsOnlyBecauseTheOldFileIsCreditedCompletes) {
    Tree installTree{{"bin", kFolder},  {"bin\\orvex.exe", "not a program: the old bin\\orvex.exe"},
                     {"data", kFolder}, {"data\\core.dat", Bytes(3 * kMiB, 'o')}};
    Tree stagingTree{{"bin", kFolder},  {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder}, {"data\\core.dat", Bytes(3 * kMiB + kMiB / 2, 'c')}};
    WriteTree(install, installTree);
    WriteTree(staging, stagingTree);
    registry.SetInstallPath(install);
    // Room for the recorder, half a MiB and the spare room, and far less than the file itself.
    LeaveFree(FileContent(recorder).size() / kCluster * kCluster + kMiB);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), stagingTree);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
}
}  // namespace
}  // namespace e2e
