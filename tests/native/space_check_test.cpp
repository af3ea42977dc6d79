// Whether an update fits: the figures, the measure of a staging tree against an installation
// through a scripted volume, and the flow's step before the copy's first write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "FilledText.h"
#include "SpaceCheck.h"
#include "StandIns.h"
#include "TempDir.h"
#include "Texts.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
const DWORD64 kKiB = 1024;
const DWORD64 kMiB = 1024 * 1024;

// ---------------------------------------------------------------- the figures

TEST(SpaceFigures, AddedBytesPerFile) {
    const struct {
        const char* pszWhat;
        DWORD64 nStaged, nExisting;
        DWORD nCluster;
        DWORD64 nAdded;
    } kCases[] = {
        {"a new file", 10000, 0, 4096, 12288},
        {"a new empty file", 0, 0, 4096, 0},
        {"a larger replacement", 10000, 5000, 4096, 4096},
        {"a smaller replacement adds nothing", 5000, 10000, 4096, 0},
        {"an equal replacement", 10000, 10000, 4096, 0},
        {"a byte more than a cluster", 4097, 4000, 4096, 4096},
        {"within the old file's last cluster", 8000, 4097, 4096, 0},
        {"the same files, bytes counted", 4097, 4000, 1, 97},
        {"large clusters", 1, 0, 65536, 65536},
        {"a cluster size of 0 counts bytes", 10, 3, 0, 7},
        {"no power of two: taken down to one", 5000, 0, 3000, 6144},
        {"beyond 4 GiB", 5 * 1024 * kMiB + 1, 4 * 1024 * kMiB, 4096, 1024 * kMiB + 4096},
    };
    for (const auto& c : kCases) EXPECT_EQ(AddedBytes(c.nStaged, c.nExisting, c.nCluster), c.nAdded) << c.pszWhat;
}

TEST(SpaceFigures, Texts) {
    EXPECT_STREQ(DecimalText(0), "0");
    EXPECT_STREQ(DecimalText(4294967296ull), "4294967296");
    EXPECT_STREQ(DecimalText(18446744073709551615ull), "18446744073709551615");
    EXPECT_STREQ(DecimalText(1000000000000ull), "1000000000000");
    const struct {
        DWORD64 n;
        BOOL bUp;
        const char* pszText;
    } kCases[] = {
        {0, TRUE, "0.0 MB"},
        {1, TRUE, "0.1 MB"},
        {1, FALSE, "0.0 MB"},
        {kMiB, TRUE, "1.0 MB"},
        {kMiB, FALSE, "1.0 MB"},
        {3 * kMiB + 6 * kMiB / 10, FALSE, "3.5 MB"},  // 3.5999...: down stays below
        {3 * kMiB + 6 * kMiB / 10 + 1, FALSE, "3.6 MB"},
        {3 * kMiB + 6 * kMiB / 10, TRUE, "3.6 MB"},
        {2 * kMiB - 1, TRUE, "2.0 MB"},  // the tenths carry into the whole
        {2 * kMiB - 1, FALSE, "1.9 MB"},
        {5000 * kMiB, FALSE, "5000.0 MB"},
    };
    for (const auto& c : kCases) EXPECT_STREQ(MegabyteText(c.n, c.bUp), c.pszText) << c.n;
}

TEST(SpaceFigures, Verdict) {
    TreeMeasure none = {0, 0, 0, 0, TRUE, TRUE};
    TreeMeasure some = {8192, 8000, 2, 1, TRUE, TRUE};
    EXPECT_EQ(NeededBytes(none, 4096), 0u) << "nothing added needs no room, not even the spare";
    EXPECT_EQ(NeededBytes(some, 4096), 8192 + 4096 + kSpareBytes);
    VolumeSpace room = {TRUE, 0, 100000, 4096};
    VolumeSpace unread = {FALSE, 5, 0, 1};
    EXPECT_EQ(JudgeSpace(100000, room), kSpaceFits);
    EXPECT_EQ(JudgeSpace(100001, room), kSpaceShort);
    EXPECT_EQ(JudgeSpace(0, {TRUE, 0, 0, 4096}), kSpaceFits);
    EXPECT_EQ(JudgeSpace(100001, unread), kSpaceUnknown);
}

// ---------------------------------------------------------------- the check, through a scripted volume

// A volume of fixed figures that records the folders it was asked about.
class ScriptedVolume {
public:
    ScriptedVolume(VolumeSpace space) {
        TheStandIns().volumeSpace = [this, space](const std::string& folder) {
            asked.push_back(folder);
            return space;
        };
    }
    std::vector<std::string> asked;
};

// A folder as the check names it: canonical, with \ between its parts.
std::string Canonical(const std::string& path) { return (const char*)CanonicalPath(path.c_str()); }

struct File {
    std::string path;  // below the case's folder
    size_t nBytes;
};

struct CheckCase {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> folders;
    std::string install;  // below the case's folder
    std::string askedAt;  // where the volume is asked, below the case's folder
    VolumeSpace volume;
    DWORD64 nNeeded;
    SpaceVerdict verdict;
    DWORD nFiles;
    DWORD64 nStaged;
};

TEST(SpaceCheckTest, SumAgainstTheSpace) {
    const DWORD64 kSpare = kSpareBytes;
    const CheckCase kCases[] = {
        {"a new file that fits exactly",
         {{"stage/a.dat", 10000}}, {"inst"}, "inst", "inst",
         {TRUE, 0, 12288 + kSpare, 4096}, 12288 + kSpare, kSpaceFits, 1, 10000},
        {"a new file a byte short",
         {{"stage/a.dat", 10000}}, {"inst"}, "inst", "inst",
         {TRUE, 0, 12288 + kSpare - 1, 4096}, 12288 + kSpare, kSpaceShort, 1, 10000},
        // The old files stay until the attempt has succeeded: none of them gives room back.
        {"a larger replacement gets no credit for the old file",
         {{"stage/a.dat", 3 * kMiB}, {"inst/a.dat", 2 * kMiB}}, {}, "inst", "inst",
         {TRUE, 0, 3 * kMiB + kSpare, 4096}, 3 * kMiB + kSpare, kSpaceFits, 1, 3 * kMiB},
        {"nor a byte short of that",
         {{"stage/a.dat", 3 * kMiB}, {"inst/a.dat", 2 * kMiB}}, {}, "inst", "inst",
         {TRUE, 0, 3 * kMiB + kSpare - 1, 4096}, 3 * kMiB + kSpare, kSpaceShort, 1, 3 * kMiB},
        {"a smaller replacement needs its own room on a full volume",
         {{"stage/a.dat", 1000}, {"inst/a.dat", 9000}}, {}, "inst", "inst",
         {TRUE, 0, 0, 4096}, 4096 + kSpare, kSpaceShort, 1, 1000},
        {"a smaller replacement gives no room to a new file",
         {{"stage/a.dat", 1000}, {"inst/a.dat", 90000}, {"stage/b.dat", 5000}}, {}, "inst", "inst",
         {TRUE, 0, 8192 + kSpare, 4096}, 12288 + kSpare, kSpaceShort, 2, 6000},
        {"cluster rounding: a byte more than a cluster takes two",
         {{"stage/a.dat", 4097}, {"inst/a.dat", 4000}, {"stage/b.dat", 1}}, {}, "inst", "inst",
         {TRUE, 0, 12288 + kSpare, 4096}, 12288 + kSpare, kSpaceFits, 2, 4098},
        {"cluster rounding: a large cluster for a small file",
         {{"stage/a.dat", 60000}, {"inst/a.dat", 1000}}, {}, "inst", "inst",
         {TRUE, 0, 65536 + kSpare - 1, 65536}, 65536 + kSpare, kSpaceShort, 1, 60000},
        {"new folders take a cluster each",
         {{"stage/d/e/f.dat", 1}}, {"inst"}, "inst", "inst",
         {TRUE, 0, 4096 + 2 * 4096 + kSpare, 4096}, 4096 + 2 * 4096 + kSpare, kSpaceFits, 1, 1},
        {"an installation folder that does not exist yet is measured at its parent",
         {{"stage/bin/orvex.exe", 5000}}, {"parent"}, "parent/ORVEX", "parent",
         {TRUE, 0, 16384 + kSpare, 4096}, 8192 + 2 * 4096 + kSpare, kSpaceFits, 1, 5000},
        {"and at its nearest existing parent",
         {{"stage/bin/orvex.exe", 5000}}, {"parent"}, "parent/new/ORVEX", "parent",
         {TRUE, 0, 4096, 4096}, 8192 + 2 * 4096 + kSpare, kSpaceShort, 1, 5000},
        {"a volume whose free space cannot be read is not judged",
         {{"stage/a.dat", 10000}}, {"inst"}, "inst", "inst",
         {FALSE, 5, 0, 1}, 10000 + kSpare, kSpaceUnknown, 1, 10000},
    };
    for (const auto& c : kCases) {
        ResetStandIns();
        TempDir dir;
        for (const File& f : c.files) dir.WriteFile(f.path, std::string(f.nBytes, 'x'));
        for (const std::string& f : c.folders) dir.MakeFolder(f);
        Tree before = Snapshot(dir.Path());
        ScriptedVolume volume(c.volume);

        SpaceCheck check = CheckSpace((dir / "stage").c_str(), (dir / c.install).c_str());

        EXPECT_EQ(volume.asked, std::vector<std::string>{Canonical(dir / c.askedAt)}) << c.name;
        EXPECT_STREQ(check.strVolumeFolder, Canonical(dir / c.askedAt).c_str()) << c.name;
        EXPECT_EQ(check.nNeededBytes, c.nNeeded) << c.name;
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_EQ(check.measure.nFiles, c.nFiles) << c.name;
        EXPECT_EQ(check.measure.nStagedBytes, c.nStaged) << c.name;
        EXPECT_TRUE(check.measure.bComplete) << c.name;
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.name << ": the check changed something";
    }
}

// With room to spare, the installation is not looked at: the most that the copy can take
// fits. Without, its folders are looked at, and those that exist take no room.
TEST(SpaceCheckTest, TheInstallationIsLookedAtOnlyWhenTheMostDoesNotFit) {
    ResetStandIns();
    TempDir dir;
    BuildTree(dir.Path(), {"stage/a.dat=" + std::string(5000, 'n'), "inst/a.dat=" + std::string(5000, 'o')});
    ScriptedVolume roomy({TRUE, 0, kMiB, 4096});
    SpaceCheck check = CheckSpace((dir / "stage").c_str(), (dir / "inst").c_str());
    EXPECT_EQ(check.verdict, kSpaceFits);
    EXPECT_FALSE(check.measure.bCredited);
    EXPECT_EQ(check.nNeededBytes, 8192 + 4096 + kSpareBytes) << "the file and its folder, as if both were new";
    EXPECT_EQ(check.measure.nFiles, 1u);

    ScriptedVolume tight({TRUE, 0, 8192 + kSpareBytes, 4096});
    check = CheckSpace((dir / "stage").c_str(), (dir / "inst").c_str());
    EXPECT_EQ(check.verdict, kSpaceFits);
    EXPECT_TRUE(check.measure.bCredited);
    EXPECT_EQ(check.nNeededBytes, 8192 + kSpareBytes) << "the whole new file, its folder credited";
    EXPECT_EQ(tight.asked.size(), 1u) << "one reading of the volume for both walks";
}

// An old file 200 MiB long with nothing allocated was once credited at its length: now the new
// file needs its whole room, which a volume a byte short of it does not have.
TEST(SpaceCheckTest, ASparseOldFileGivesNoRoom) {
    ResetStandIns();
    TempDir dir;
    BuildTree(dir.Path(), {"stage/a.dat=" + std::string(5000, 'n'), "inst/a.dat="});
    ASSERT_EQ(truncate((dir / "inst/a.dat").c_str(), 200 * kMiB), 0);
    ScriptedVolume volume({TRUE, 0, 8192 + kSpareBytes - 1, 4096});
    SpaceCheck check = CheckSpace((dir / "stage").c_str(), (dir / "inst").c_str());
    EXPECT_EQ(check.nNeededBytes, 8192 + kSpareBytes);
    EXPECT_EQ(check.verdict, kSpaceShort);
}

// What the measure counts as the copy would: links, odd trees, a missing source.
TEST(SpaceCheckTest, MeasureFollowsWhatTheCopyWrites) {
    TempDir dir;
    BuildTree(dir.Path(), {"outside/big=0123456789", "outside/dir/x=0123456789", "stage/f=12345",
                           "stage/file link -> ../outside/big", "stage/folder link -> ../outside/dir",
                           "stage/empty/", "inst/f -> ../outside/big"});
    TreeMeasure m = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 1, TRUE);
    // f replaces a link; the file link is copied by its contents; the folder link is not copied
    // at all.
    EXPECT_EQ(m.nFiles, 2u);
    EXPECT_EQ(m.nStagedBytes, 15u);
    EXPECT_EQ(m.nBytesNeeded, 15u);
    EXPECT_EQ(m.nNewFolders, 1u);
    EXPECT_TRUE(m.bComplete);

    TreeMeasure file = MeasureTree((dir / "stage/f").c_str(), (dir / "outside/big").c_str(), 1, TRUE);
    EXPECT_EQ(file.nFiles, 1u);
    EXPECT_EQ(file.nBytesNeeded, 5u) << "a file source against an existing larger file, kept until the end";

    // A name that the copy refuses leaves the measure incomplete; the measure logs nothing of
    // it, since the copy that follows does.
    ResetStandIns();
    BuildTree(dir.Path(), {"odd/a\\b=x", "odd/c=12"});
    TreeMeasure odd = MeasureTree((dir / "odd").c_str(), (dir / "inst").c_str(), 1, TRUE);
    EXPECT_FALSE(odd.bComplete);
    EXPECT_EQ(odd.nFiles, 1u);
    EXPECT_TRUE(TheStandIns().log.empty());

    TreeMeasure missing = MeasureTree((dir / "no such").c_str(), (dir / "inst").c_str(), 1, TRUE);
    EXPECT_FALSE(missing.bComplete);
    EXPECT_EQ(missing.nFiles, 0u);
    EXPECT_FALSE(MeasureTree("", (dir / "inst").c_str(), 1, TRUE).bComplete);
}

// A listing that has given every entry and then ends with an error rather than "no more
// files" (EACCES, through the find class's seam) may have hidden more: the measure counts what
// it was given, says that it is incomplete, and logs nothing, since the copy that follows does.
TEST(SpaceCheckTest, AListingThatEndsInAnErrorLeavesTheMeasureIncompleteAndLogsNothing) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/a=1", "stage/sub/b=22", "stage/sub/c=333"});
    const struct {
        const char* name;
        std::string folder;
        StandInListingEnd end;
        bool bComplete;
    } kCases[] = {
        {"the inner folder, denied at its end", dir / "stage/sub", {2, EACCES}, false},
        {"the starting folder, denied at its end", dir / "stage", {2, EACCES}, false},
        {"the inner folder, ended as usual", dir / "stage/sub", {2, 0}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetStandIns();
        TheStandIns().listingEnds[c.folder] = c.end;
        for (BOOL bCredit : {TRUE, FALSE}) {
            TreeMeasure m = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 1, bCredit);
            EXPECT_EQ(m.bComplete != FALSE, c.bComplete);
            EXPECT_EQ(m.nFiles, 3u);
            EXPECT_EQ(m.nStagedBytes, 6u);
            EXPECT_EQ(m.nBytesNeeded, 6u);
            EXPECT_EQ(m.nNewFolders, 2u);
        }
        EXPECT_EQ(TheStandIns().log, std::vector<std::string>{});
        EXPECT_EQ(TheStandIns().calls, std::vector<std::string>{});
    }
}

// An installation folder that is a link to a folder is written through, so it is no new
// folder, and the volume is asked where the link leads.
TEST(SpaceCheckTest, AnInstallationReachedThroughALink) {
    ResetStandIns();
    TempDir dir;
    BuildTree(dir.Path(), {"real/a.dat=" + std::string(9000, 'o'), "inst -> real", "stage/a.dat=" + std::string(9000, 'n')});
    ScriptedVolume volume({TRUE, 0, 12288 + kSpareBytes, 4096});
    SpaceCheck check = CheckSpace((dir / "stage").c_str(), (dir / "inst").c_str());
    EXPECT_EQ(check.verdict, kSpaceFits);
    EXPECT_EQ(check.nNeededBytes, 12288 + kSpareBytes);
    EXPECT_EQ(check.measure.nNewFolders, 0u);
    EXPECT_EQ(volume.asked, std::vector<std::string>{Canonical(dir / "real")});
}

// A deep and a broad tree are counted whole, also below the depth that one path reaches (each
// folder is listed through its own handle); a listing cut short makes the measure incomplete.
TEST(SpaceCheckTest, MeasureOfADeepAndABroadTree) {
    TempDir dir;
    std::string path = dir / "stage";
    for (int i = 0; i < 1000; i++) path += "/d";
    treedata::MakeFolders(path);
    dir.WriteFile(path.substr(dir.Path().size() + 1) + "/leaf", "abc");
    for (int i = 0; i < 300; i++) dir.WriteFile("stage/wide/f" + std::to_string(i), "12");
    TreeMeasure m = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 1, TRUE);
    EXPECT_EQ(m.nFiles, 301u);
    EXPECT_EQ(m.nStagedBytes, 603u);
    EXPECT_EQ(m.nNewFolders, 1 + 1000 + 1u);
    EXPECT_TRUE(m.bComplete);

    dir.MakeFolder("long");
    BuildDeepChain(dir / "long", "top", 25, "leaf data");  // 25 levels of 200 characters: past PATH_MAX
    TreeMeasure deep = MeasureTree((dir / "long").c_str(), (dir / "inst2").c_str(), 1, TRUE);
    EXPECT_TRUE(deep.bComplete);
    EXPECT_EQ(deep.nFiles, 1u);
    EXPECT_EQ(deep.nNewFolders, 1 + 25u);
    RemoveDeep(dir / "long/top");

    dir.WriteFile("cut/sub/x", "1");
    dir.WriteFile("cut/y", "22");
    TheStandIns().listingEnds[dir / "cut/sub"] = {0, EIO};
    TreeMeasure cut = MeasureTree((dir / "cut").c_str(), (dir / "inst3").c_str(), 1, TRUE);
    TheStandIns().listingEnds.clear();
    EXPECT_FALSE(cut.bComplete);
    EXPECT_EQ(cut.nFiles, 1u);
    EXPECT_EQ(cut.nStagedBytes, 2u);
}
}  // namespace

// ---------------------------------------------------------------- the flow's step before the copy

namespace {
const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";


std::string ShortText(const std::string& inst, const std::string& needed, const std::string& free) {
    return Filled(TEXT_SPACE_SHORT, {inst, needed, free});
}

class SpaceFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        // 1.8 MiB new beside a replacement of 1 MiB by 1.8 MiB: the old file stays until the
        // end, so 3.6 MiB and the spare are needed.
        m_dir.WriteFile("stage/bin/orvex.exe", std::string(1887437, 'n'));
        m_dir.WriteFile("stage/data/core.dat", std::string(1887437, 'c'));
        m_dir.WriteFile("inst/data/core.dat", std::string(kMiB, 'o'));
        m_dir.WriteFile("inst/bin/keep", "mine");
        SetRegString(kKey, "installpath", m_inst);
        m_before = Snapshot(m_dir.Path());
    }
    // The volume answers with each of these in turn, the last one from then on.
    void Script(std::vector<VolumeSpace> answers) {
        TheStandIns().volumeSpace = [this, answers](const std::string& folder) {
            m_asked.push_back(folder);
            return answers[std::min(m_asked.size(), answers.size()) - 1];
        };
    }
    const DWORD64 kNeeded = 2 * 1888256 + kSpareBytes;  // each file in whole clusters of 4096
    TempDir m_dir;
    std::string m_inst = m_dir / "inst";
    std::string m_stage = m_dir / "stage";
    Tree m_before;
    std::vector<std::string> m_asked;
    CWnd m_owner;
};

TEST_F(SpaceFlow, AnUpdateThatDoesNotFitIsRefusedBeforeAnyWrite) {
    Script({{TRUE, 0, 2 * kMiB, 4096}});
    TheStandIns().answers = {IDOK, IDNO};

    ApplyUpdate(&m_owner, m_stage.c_str());

    EXPECT_EQ(Snapshot(m_dir.Path()), m_before) << "nothing copied, nothing removed";
    EXPECT_TRUE(TheStandIns().processes.empty());
    ASSERT_EQ(TheStandIns().boxes.size(), 2u);
    const StandInBox& box = TheStandIns().boxes[1];
    EXPECT_EQ(box.text, ShortText(m_inst, "3.7 MB", "2.0 MB"));
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.nType, 0x34u);
    std::string folder = Canonical(m_inst);
    EXPECT_EQ(TheStandIns().log,
              (std::vector<std::string>{"installation folder: " + m_inst + " (32-bit registry view)", "attempt 1",
                                        "space: " + std::to_string(kNeeded) + " bytes needed, 2097152 bytes free in " +
                                            folder + ": does not fit",
                                        "try again? No"}));
}

TEST_F(SpaceFlow, YesMeasuresAgainAndTheUpdateGoesOnOnceItFits) {
    Script({{TRUE, 0, 2 * kMiB, 4096}, {TRUE, 0, 2 * kMiB, 4096}, {TRUE, 0, kNeeded, 4096}});
    TheStandIns().answers = {IDOK, IDYES, IDYES};

    ApplyUpdate(&m_owner, m_stage.c_str());

    EXPECT_EQ(m_asked.size(), 3u);
    EXPECT_EQ(TheStandIns().boxes.size(), 3u);
    EXPECT_EQ(Snapshot(m_dir.Path()),
              Sorted({"inst/", "inst/bin/", "inst/bin/keep=mine", "inst/bin/orvex.exe=" + std::string(1887437, 'n'),
                      "inst/data/", "inst/data/core.dat=" + std::string(1887437, 'c')}));
    EXPECT_EQ(TheStandIns().processes.size(), 1u);
}

// Each attempt checks before it writes: after a failed copy and Yes, the volume is full now.
TEST_F(SpaceFlow, EveryAttemptChecksAgain) {
    std::filesystem::remove(m_dir / "inst/data/core.dat");
    m_dir.MakeFolder("inst/data/core.dat/x");  // where a folder stands, the staged file cannot go
    m_before = Snapshot(m_dir.Path());
    Script({{TRUE, 0, 100 * kMiB, 4096}, {TRUE, 0, 0, 4096}});
    TheStandIns().answers = {IDOK, IDYES, IDNO};

    ApplyUpdate(&m_owner, m_stage.c_str());

    EXPECT_EQ(m_asked.size(), 2u);
    ASSERT_EQ(TheStandIns().boxes.size(), 3u);
    EXPECT_EQ(TheStandIns().boxes[2].text.rfind("There is not enough free space", 0), 0u);
    EXPECT_TRUE(TheStandIns().processes.empty());
    EXPECT_EQ(Snapshot(m_stage), Sorted({"bin/", "bin/orvex.exe=" + std::string(1887437, 'n'), "data/",
                                         "data/core.dat=" + std::string(1887437, 'c')}));
}

// A staging tree that the measure could not see whole says so beside the figures.
TEST_F(SpaceFlow, AMeasureInPartIsLoggedAsSuch) {
    BuildTree(m_stage, {"deep/leaf=leaf"});
    TheStandIns().listingEnds[m_stage + "/deep"] = {0, EIO};  // a listing that fails at once
    Script({{TRUE, 0, 0, 4096}});
    TheStandIns().answers = {IDOK, IDNO};

    ApplyUpdate(&m_owner, m_stage.c_str());

    ASSERT_EQ(TheStandIns().log.size(), 4u);
    const std::string& line = TheStandIns().log[2];
    const std::string tail = " bytes free in " + Canonical(m_inst) + " (the staging tree measured in part): does not fit";
    EXPECT_EQ(line.rfind("space: ", 0), 0u) << line;
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size() - 3), ", 0" + tail);
}

TEST_F(SpaceFlow, AVolumeThatCannotBeReadIsNotRefusedAndTheLogSaysSo) {
    Script({{FALSE, EACCES, 0, 1}});

    ApplyUpdate(&m_owner, m_stage.c_str());

    EXPECT_EQ(TheStandIns().boxes.size(), 1u);
    EXPECT_EQ(TheStandIns().processes.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_stage));
    const std::vector<std::string>& log = TheStandIns().log;
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[2], "read free space failed: " + Canonical(m_inst) + ": error " + std::to_string(EACCES) + ": " +
                          strerror(EACCES));
    // Without the cluster size, bytes are counted as they are.
    EXPECT_EQ(log[3], "space: " + std::to_string(2 * 1887437 + kSpareBytes) +
                          " bytes needed, the free space is unknown: not checked");
}
}  // namespace
