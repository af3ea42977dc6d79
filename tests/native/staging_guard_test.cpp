// Which staging folders the update refuses before anything is touched: volume roots, and the
// system's own folders with every folder that holds one, as the stand-in says the system
// names them. Each known folder is a folder of the case's own; "/" is only ever examined.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "CWnd.h"
#include "FileSystem.h"
#include "KnownFolders.h"
#include "StagingGuard.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
using Lines = std::vector<std::string>;

std::string Refusal(const std::string& staging, const std::string& how, const std::string& folder) {
    return "staging folder refused: " + staging + ": it " + how + " the known folder " + folder;
}

// A root is reported without naming a known folder, so this line has no folder part.
std::string RootRefusal(const std::string& staging) {
    return "staging folder refused: " + staging + ": it is a volume root";
}

// The guard's answer for a staging folder, and the log it wrote, from a clean log.
struct Answer {
    bool bAllowed;
    Lines log;
};
// Clearing the log first makes the returned lines those of this one call. Registered known folders
// stay, so a test can set them once and ask about many paths.
Answer Guard(const std::string& staging) {
    TheStandIns().log.clear();
    bool bAllowed = StagingFolderAllowed(staging.c_str()) != FALSE;
    return {bAllowed, TheStandIns().log};
}

class StagingGuardTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStandIns(); }
    TempDir dir;
};

TEST_F(StagingGuardTest, EveryKnownFolderAndItsParentAreRefusedAFolderInsideItIsNot) {
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        // Drops the folder registered by the previous round. Otherwise the case for dir.Path()
        // would hold several known folders, and the log could name an earlier one than the one
        // under test.
        ResetStandIns();
        // Alone, and two levels down, so that its parent holds no other folder of the case.
        std::string parent = dir / ("kind" + std::to_string(nFolder));
        std::string folder = parent + "/folder";
        BuildTree(folder, {"file=f"});
        TheStandIns().knownFolders[nFolder] = folder;
        SCOPED_TRACE("folder " + std::to_string(nFolder));

        // The refused spellings must all resolve to the folder or a parent of it. Those allowed
        // need not exist: the guard is asked about "update", "folder2" and "other" although none
        // of them is created.
        const struct {
            std::string staging;
            Answer expected;
        } kCases[] = {
            {folder, {false, {Refusal(folder, "is", folder)}}},
            {folder + "/", {false, {Refusal(folder + "/", "is", folder)}}},
            {folder + "\\\\", {false, {Refusal(folder + "\\\\", "is", folder)}}},
            {folder + "/../folder", {false, {Refusal(folder + "/../folder", "is", folder)}}},
            {parent, {false, {Refusal(parent, "holds", folder)}}},
            {parent + "\\", {false, {Refusal(parent + "\\", "holds", folder)}}},
            {dir.Path(), {false, {Refusal(dir.Path(), "holds", folder)}}},
            {folder + "/update", {true, {}}},
            {folder + "/a/b/update", {true, {}}},
            {folder + "2", {true, {}}},  // a neighbour whose name starts like it
            {parent + "/other", {true, {}}},
        };
        for (const auto& c : kCases) {
            Answer got = Guard(c.staging);
            EXPECT_EQ(got.bAllowed, c.expected.bAllowed) << c.staging;
            // The whole log is compared, so an allowed folder must leave it empty and a refused
            // one must give exactly one line.
            EXPECT_EQ(got.log, c.expected.log) << c.staging;
        }
        // Asking must leave the disk alone: the marker file is still there, and none of the paths
        // asked about has come into being.
        EXPECT_EQ(Snapshot(parent), Sorted({std::string("folder/"), std::string("folder/file=f")}));
    }
}

// All of them at once, laid out as on Windows: the log names the first folder in the order of
// KnownFolder that the staging folder is or holds.
TEST_F(StagingGuardTest, InAWholeLayoutTheLogNamesTheFolderThatIsOrIsHeld) {
    // These paths are only registered, not created, so the answers here rest on the paths and not
    // on what is on disk.
    const std::string users = dir / "Users", me = users + "/me", local = me + "/AppData/Local";
    const struct {
        int nFolder;
        std::string path;
    } kLayout[] = {
        {kFolderWindows, dir / "Windows"},
        {kFolderSystem, dir / "Windows/System32"},
        {kFolderProgramFiles, dir / "Program Files"},
        {kFolderCommonFiles, dir / "Program Files/Common Files"},
        {kFolderProgramData, dir / "ProgramData"},
        {kFolderProfiles, users},
        {kFolderProfile, me},
        {kFolderDesktop, me + "/Desktop"},
        {kFolderDocuments, me + "/Documents"},
        {kFolderRoamingAppData, me + "/AppData/Roaming"},
        {kFolderLocalAppData, local},
        {kFolderTemp, local + "/Temp"},
    };
    for (const auto& f : kLayout) TheStandIns().knownFolders[f.nFolder] = f.path;
    // Where a folder is itself known and also holds others, "is" is expected: Windows is named,
    // not System32. AppData is not known itself but holds both Roaming and Local, and Roaming
    // comes first in the order, so the line names that one.
    const struct {
        std::string staging;
        Answer expected;
    } kCases[] = {
        {dir / "Windows/System32", {false, {Refusal(dir / "Windows/System32", "is", dir / "Windows/System32")}}},
        {dir / "Windows", {false, {Refusal(dir / "Windows", "is", dir / "Windows")}}},
        {dir / "Program Files", {false, {Refusal(dir / "Program Files", "is", dir / "Program Files")}}},
        {users, {false, {Refusal(users, "is", users)}}},
        {me, {false, {Refusal(me, "is", me)}}},
        {me + "/AppData", {false, {Refusal(me + "/AppData", "holds", me + "/AppData/Roaming")}}},
        {local, {false, {Refusal(local, "is", local)}}},
        {local + "/Temp", {false, {Refusal(local + "/Temp", "is", local + "/Temp")}}},
        {local + "/Temp/orvex-update", {true, {}}},  // the usual staging folder
        {local + "/ORVEX/update", {true, {}}},
        {dir / "Program Files/ORVEX/update", {true, {}}},
        {me + "/Documents/ORVEX update", {true, {}}},
        {dir / "Windows/System32/x", {true, {}}},
    };
    for (const auto& c : kCases) {
        Answer got = Guard(c.staging);
        EXPECT_EQ(got.bAllowed, c.expected.bAllowed) << c.staging;
        EXPECT_EQ(got.log, c.expected.log) << c.staging;
    }
}

// A pattern names whatever it matches first, a known folder too, so every wildcard of the
// system's listing is refused before anything is looked at; only the \\?\ prefix holds a "?".
TEST_F(StagingGuardTest, AWildcardIsRefusedWhateverItWouldMatch) {
    BuildTree(dir.Path(), {"other_data/file=f", "me/AppData/Roaming/"});
    TheStandIns().knownFolders[kFolderRoamingAppData] = dir / "me/AppData/Roaming";
    const std::string kWhy = ": it holds a wildcard character (* ? < > \")";
    for (std::string staging : {dir / "other*", dir / "oth?r_data", dir / "*_data", dir / "ot*ta", dir / "other_dat>",
                                dir / "<ther_data", dir / "other_data\"", dir / "me/A*", dir / "me/AppD?ta",
                                dir / "m?/AppData/update", "\\\\?\\" + dir / "other*"}) {
        Answer got = Guard(staging);
        EXPECT_FALSE(got.bAllowed) << staging;
        EXPECT_EQ(got.log, Lines{"staging folder refused: " + staging + kWhy}) << staging;
    }
    for (std::string staging : {dir / "other_data", "\\\\?\\" + dir / "other_data", "//?/" + dir / "other_data"})
        EXPECT_EQ(Guard(staging).log, Lines{}) << staging;
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({std::string("me/"), std::string("me/AppData/"), std::string("me/AppData/Roaming/"),
                                            std::string("other_data/"), std::string("other_data/file=f")}));
}

// Folders that merely carry familiar names are allowed, because the guard goes by the paths the
// system reports. A known folder without a path must not count as held by dir.Path() either.
TEST_F(StagingGuardTest, AFolderThatTheSystemCannotGiveIsSkipped) {
    BuildTree(dir.Path(), {"ProgramData/", "Documents/"});
    TheStandIns().knownFolders[kFolderDocuments] = "";  // a path the system has not
    EXPECT_EQ(Guard(dir / "ProgramData").bAllowed, true);
    EXPECT_EQ(Guard(dir / "Documents").bAllowed, true);
    EXPECT_EQ(Guard(dir.Path()).log, Lines{});
}

TEST_F(StagingGuardTest, TheRootIsRefusedInEverySpelling) {
    // Backslashes count as separators here too, and ".." is resolved before the test: "/tmp/.."
    // and "\\tmp\\..\\" both come down to "/". The log still shows the spelling that was passed.
    for (const char* pszRoot : {"/", "//", "///", "/.", "/./", "\\", "/tmp/..", "/tmp/../.", "\\tmp\\..\\"}) {
        EXPECT_TRUE(IsVolumeRoot(pszRoot)) << pszRoot;
        Answer got = Guard(pszRoot);
        EXPECT_FALSE(got.bAllowed) << pszRoot;
        EXPECT_EQ(got.log, Lines{RootRefusal(pszRoot)}) << pszRoot;
    }
    // Resolving must not go too far: "/tmp/../tmp" passes through the root but ends in /tmp, and a
    // relative name is no root.
    for (const char* pszOther : {"/tmp", "/tmp/", "/tmp/../tmp", "", "tmp"})
        EXPECT_FALSE(IsVolumeRoot(pszOther)) << pszOther;
    EXPECT_FALSE(IsVolumeRoot(nullptr));
}

TEST_F(StagingGuardTest, FolderHoldsGoesByTheCanonicalPath) {
    BuildTree(dir.Path(), {"a/b/c/", "ab/", "link -> a"});
    // A folder holds itself, which is why equal paths give true. "a" does not hold "ab", since a
    // match has to end at a separator; "/" ends in one already and must still hold what is below
    // it.
    const struct {
        std::string outer, inner;
        bool bHolds;
    } kCases[] = {
        {dir / "a", dir / "a", true},
        {dir / "a/", dir / "a\\", true},
        {dir / "a", dir / "a/b/c", true},
        {dir / "a", dir / "a/b/new/deeper", true},  // below it, though not there yet
        {dir / "a", dir / "ab", false},
        {dir / "a/b", dir / "a", false},
        {dir / "link", dir / "a/b", true},  // a link is followed to the folder it names
        {dir / "a", dir / "link/b", true},
        {dir / "a", dir / "ab/../a/b", true},
        {"/", dir / "a", true},
        {dir / "a", "", false},
        {"", dir / "a", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FolderHolds(c.outer.c_str(), c.inner.c_str()) != FALSE, c.bHolds) << c.outer << " " << c.inner;
    // Null on either side is answered with FALSE, so callers need no check of their own.
    EXPECT_FALSE(FolderHolds(nullptr, dir.Path().c_str()));
    EXPECT_FALSE(FolderHolds(dir.Path().c_str(), nullptr));
}

// ---------------------------------------------------------------- the update flow

const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";

class StagingGuardFlowTest : public StagingGuardTest {
protected:
    void SetUp() override {
        // This has to come first: the reset inside it would wipe the registry value and the known
        // folders set below.
        StagingGuardTest::SetUp();
        m_owner.m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
        // ProgramData is given a bin/orvex.exe so that it could pass for a staging tree. If the
        // guard let it through, the copy would replace "old" in inst and the clean-up would then
        // remove the folder, and the snapshots would show both.
        BuildTree(dir.Path(), {"inst/bin/orvex.exe=old", "Data/ProgramData/app/settings=keep",
                               "Data/ProgramData/bin/orvex.exe=not an update"});
        SetRegString(kKey, "installpath", inst);
        TheStandIns().knownFolders[kFolderProgramData] = dir / "Data/ProgramData";
        TheStandIns().knownFolders[kFolderTemp] = dir / "Temp";
    }
    // Initialized after the base class, so dir already exists when this path is formed.
    std::string inst = dir / "inst";
    CWnd m_owner;
};

// A failed attempt like any other: Yes refuses again, No ends; nothing copied, removed, started.
TEST_F(StagingGuardFlowTest, AKnownFolderOrOneThatHoldsItFailsEveryAttemptAndTouchesNothing) {
    for (std::string staging : {dir / "Data/ProgramData", dir / "Data", dir / "Data/ProgramData/"}) {
        SCOPED_TRACE(staging);
        TheStandIns().boxes.clear();
        TheStandIns().calls.clear();
        TheStandIns().log.clear();
        // IDOK answers the notice, IDYES asks for a second attempt and IDNO ends the run: three
        // boxes, two attempts.
        TheStandIns().answers = {IDOK, IDYES, IDNO};
        Tree before = Snapshot(dir.Path());
        std::string folder = dir / "Data/ProgramData";
        // Every staging folder in this loop is the known folder or holds it. If the known folder
        // in turn holds the staging folder, the two are the same, hence "is"; for Data the answer
        // is FALSE, hence "holds".
        std::string refusal = Refusal(staging, FolderHolds(folder.c_str(), staging.c_str()) ? "is" : "holds", folder);

        ApplyUpdate(&m_owner, staging.c_str());

        // One registry lookup serves both attempts, and there is no "run:" entry because the main
        // program is not started after a refusal.
        EXPECT_EQ(TheStandIns().calls,
                  (Lines{"box:Update", "reg-open:" + std::string(kKey), "box:Error", "box:Error"}));
        ASSERT_EQ(TheStandIns().boxes.size(), 3u);
        // Box 0 is the notice. The other two carry the ordinary failure text, so the reason for
        // the refusal is found in the log and not in the box.
        for (size_t i = 1; i < 3; i++) {
            EXPECT_EQ(TheStandIns().boxes[i].nType, 0x34u);
            EXPECT_NE(TheStandIns().boxes[i].text.find("copy the files from " + staging + " to " + inst + "."),
                      std::string::npos);
        }
        EXPECT_TRUE(TheStandIns().processes.empty());
        EXPECT_EQ(Snapshot(dir.Path()), before);
        EXPECT_EQ(TheStandIns().log,
                  (Lines{"installation folder: " + inst + " (32-bit registry view)", "attempt 1", refusal, "attempt 1: failed", "try again? Yes",
                         "attempt 2", refusal, "attempt 2: failed", "try again? No"}));
    }
}

TEST_F(StagingGuardFlowTest, AStagingFolderInsideTheTempFolderStillUpdates) {
    BuildTree(dir / "Temp", {"orvex-update/bin/orvex.exe=new", "other=stays"});
    ApplyUpdate(&m_owner, (dir / "Temp/orvex-update").c_str());
    EXPECT_EQ(TheStandIns().processes, Lines{"\"" + inst + "\\bin\\orvex.exe\""});
    EXPECT_EQ(Snapshot(dir / "inst"), Sorted({"bin/", "bin/orvex.exe=new"}));
    EXPECT_EQ(Snapshot(dir / "Temp"), Tree{"other=stays"});
}
// Started from within the staging folder, the run leaves it for the installation before the
// removal, logs that, and starts the program there; from anywhere else it stays where it is.
TEST_F(StagingGuardFlowTest, ACurrentFolderInsideTheStagingFolderGoesToTheInstallation) {
    std::string staging = dir / "Temp/orvex-update";
    char szWas[4096];
    ASSERT_NE(getcwd(szWas, sizeof szWas), nullptr);
    for (std::string start : {staging, staging + "/bin", dir / "Temp"}) {
        SCOPED_TRACE(start);
        TheStandIns().log.clear();
        BuildTree(dir / "Temp", {"orvex-update/bin/orvex.exe=new"});
        ASSERT_EQ(chdir(start.c_str()), 0);
        ApplyUpdate(&m_owner, staging.c_str());
        char szNow[4096];
        ASSERT_NE(getcwd(szNow, sizeof szNow), nullptr);
        bool bInside = start != dir / "Temp";
        EXPECT_EQ(std::string(szNow), bInside ? inst : start);
        std::string moved = "current folder moved out of the staging folder: " + start + " -> " + inst;
        EXPECT_EQ(std::count(TheStandIns().log.begin(), TheStandIns().log.end(), moved), bInside ? 1 : 0);
        EXPECT_EQ(Snapshot(dir / "Temp"), Tree{});
    }
    ASSERT_EQ(chdir(szWas), 0);
}
}  // namespace
