// The attempt's one open of the staging folder: once it is held, its path may name another
// folder (its user swaps them), and no step of the attempt may meet that other folder. Each
// case opens the staging folder, swaps it, runs one step with the held folder, and compares
// what the step did and the whole resulting state of the test's folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "CFolder.h"
#include "CWnd.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "KnownFolders.h"
#include "StagingGuard.h"
#include "StagingHold.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeMeasure.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "UpdateLock.h"
#include "update_tree_data.h"

namespace {
// The staged tree, the other folder that takes its name, the installation, and a tree outside.
const Tree kStart = {"stage/", "stage/a.dat=A", "other/", "other/b.dat=B", "other/c.dat=C",
                     "inst/", "inst/old.dat=O", "outside/", "outside/secret=s"};

// The staging folder goes to moved/stage, and the other folder takes its name.
void SwapStaging(const TempDir& dir) {
    treedata::MakeFolders(dir / "moved");
    ASSERT_EQ(rename((dir / "stage").c_str(), (dir / "moved/stage").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rename((dir / "other").c_str(), (dir / "stage").c_str()), 0) << strerror(errno);
}

// After the swap: the other folder, untouched, at the staging folder's name.
const Tree kSwapped = {"moved/", "stage/", "stage/b.dat=B", "stage/c.dat=C", "inst/", "inst/old.dat=O",
                       "outside/", "outside/secret=s"};

Tree With(Tree tree, const Tree& more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

struct Room {
    const char* name;
    // Runs the step with the held folder; what it must answer, in words for the failure.
    std::function<bool(const TempDir& dir, CStagingHold& held)> step;
    Tree after;  // besides kSwapped
};

TEST(StagingHold, AStagingFolderSwappedAfterItsOpenIsMetByNoStepOfTheAttempt) {
    const Room kRooms[] = {
        {"the lock takes the held folder's identity, not the other's, which another run has",
         [](const TempDir& dir, CStagingHold& held) {
             std::string other = "Global\\ORVEX-update-" + std::string(FolderKey((dir / "stage").c_str()));
             std::string mine = "Global\\ORVEX-update-" + std::string(FolderKey((dir / "moved/stage").c_str()));
             TheStandIns().marks.insert(other);
             CUpdateLock lock;
             bool bClaimed = lock.Claim((dir / "stage").c_str(), held.Key(), (dir / "inst").c_str()) != FALSE;
             return bClaimed && TheStandIns().claimed.count(mine) == 1 && TheStandIns().claimed.count(other) == 0;
         },
         {"moved/stage/", "moved/stage/a.dat=A"}},
        {"the guard judges the held folder, not the known folder that took its name",
         [](const TempDir& dir, CStagingHold& held) {
             TheStandIns().knownFolders[kFolderDocuments] = dir / "stage";
             return StagingFolderAllowed((dir / "stage").c_str(), held) && TheStandIns().log.empty();
         },
         {"moved/stage/", "moved/stage/a.dat=A"}},
        {"the measure counts the held tree's one file",
         [](const TempDir& dir, CStagingHold& held) {
             TreeMeasure m = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 4096, FALSE, nullptr, &held.Folder());
             return m.nFiles == 1 && m.nStagedBytes == 1 && m.bComplete;
         },
         {"moved/stage/", "moved/stage/a.dat=A"}},
        {"the copy lays the held tree over the installation",
         [](const TempDir& dir, CStagingHold& held) {
             WalkRules rules = {FALSE, nullptr, &held};
             return held.Judge((dir / "inst").c_str()) == kPlaceApart &&
                    CopyTree((dir / "stage").c_str(), (dir / "inst").c_str(), nullptr, &rules);
         },
         {"moved/stage/", "moved/stage/a.dat=A", "inst/a.dat=A"}},
        // POSIX deletes by name alone, and the name is the other folder's now: the held root stays.
        {"the removal empties the held folder and leaves the other",
         [](const TempDir& dir, CStagingHold& held) {
             WalkRules rules = {FALSE, nullptr, &held};
             return !RemoveTree((dir / "stage").c_str(), &rules);
         },
         {"moved/stage/"}},
    };
    for (const Room& room : kRooms) {
        SCOPED_TRACE(room.name);
        TempDir dir;
        for (const std::string& e : kStart) BuildTree(dir.Path(), {e});
        ResetStandIns();
        CStagingHold held;
        ASSERT_TRUE(held.Open((dir / "stage").c_str(), nullptr, CFolder::kFollowLink));
        SwapStaging(dir);
        EXPECT_TRUE(room.step(dir, held));
        EXPECT_EQ(Snapshot(dir.Path()), Sorted(With(kSwapped, room.after)));
    }
}

// The walks open the held folder again through its handle: a swap at that very moment, when a
// walk by path would look the name up, changes nothing either.
TEST(StagingHold, TheWalksStartFromTheHeldHandleWhenTheNameIsSwappedAsTheyStart) {
    const struct {
        const char* name;
        std::function<bool(const TempDir& dir, CStagingHold& held)> walk;
        Tree after;
    } kWalks[] = {
        {"measure",
         [](const TempDir& dir, CStagingHold& held) {
             return MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 4096, FALSE, nullptr, &held.Folder()).nFiles == 1;
         },
         {"moved/stage/", "moved/stage/a.dat=A"}},
        {"copy",
         [](const TempDir& dir, CStagingHold& held) {
             WalkRules rules = {FALSE, nullptr, &held};
             held.Judge((dir / "inst").c_str());
             return CopyTree((dir / "stage").c_str(), (dir / "inst").c_str(), nullptr, &rules) != FALSE;
         },
         {"moved/stage/", "moved/stage/a.dat=A", "inst/a.dat=A"}},
        {"removal",
         [](const TempDir& dir, CStagingHold& held) {
             WalkRules rules = {FALSE, nullptr, &held};
             return !RemoveTree((dir / "stage").c_str(), &rules);
         },
         {"moved/stage/"}},
    };
    for (const auto& w : kWalks) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        for (const std::string& e : kStart) BuildTree(dir.Path(), {e});
        ResetStandIns();
        CStagingHold held;
        ASSERT_TRUE(held.Open((dir / "stage").c_str(), nullptr, CFolder::kFollowLink));
        bool bSwapped = false;
        std::string at = dir / "stage";
        TheStandIns().beforeEntryUse = [&](const std::string& path) {
            if (bSwapped || path != at) return;
            bSwapped = true;
            SwapStaging(dir);
        };
        EXPECT_TRUE(w.walk(dir, held));
        EXPECT_TRUE(bSwapped) << "the walk never opened the held folder again";
        EXPECT_EQ(Snapshot(dir.Path()), Sorted(With(kSwapped, w.after)));
    }
}

// Where the staging folder lies against the installation, by open handles: a path looked up a
// second time would tell of whatever its user has put there since.
TEST(StagingHold, TheInsideCheckGoesByTheHeldHandleWhateverThePathNamesLater) {
    const struct {
        const char* name;
        Tree tree;
        const char* staging;
        const char* install;
        std::function<void(const TempDir& dir)> swap;  // after the open; null: none
        StagingPlace place;
    } kCases[] = {
        {"apart", {"s/x=1", "i/y=2"}, "s", "i", nullptr, kPlaceApart},
        {"inside", {"i/s/x=1"}, "i/s", "i", nullptr, kPlaceInside},
        {"the installation itself", {"i/y=2"}, "i", "i", nullptr, kPlaceHolds},
        {"holding it", {"s/i/y=2"}, "s", "s/i", nullptr, kPlaceHolds},
        {"holding the folder that it will be made in", {"s/x=1"}, "s", "s/new/i", nullptr, kPlaceHolds},
        {"apart, its name then a link into the installation", {"s/x=1", "i/sub/y=2"}, "s", "i",
         [](const TempDir& dir) {
             ASSERT_EQ(rename((dir / "s").c_str(), (dir / "s-moved").c_str()), 0);
             ASSERT_EQ(symlink((dir / "i/sub").c_str(), (dir / "s").c_str()), 0);
         },
         kPlaceApart},
        {"apart, its name then a link to the installation", {"s/x=1", "i/y=2"}, "s", "i",
         [](const TempDir& dir) {
             ASSERT_EQ(rename((dir / "s").c_str(), (dir / "s-moved").c_str()), 0);
             ASSERT_EQ(symlink((dir / "i").c_str(), (dir / "s").c_str()), 0);
         },
         kPlaceApart},
        {"inside, then moved out and its name taken by another folder", {"i/s/x=1", "out/"}, "i/s", "i",
         [](const TempDir& dir) {
             ASSERT_EQ(rename((dir / "i/s").c_str(), (dir / "out/s").c_str()), 0);
             treedata::MakeFolders(dir / "i/s");
         },
         kPlaceApart},
        {"apart, then moved into the installation", {"s/x=1", "i/y=2"}, "s", "i",
         [](const TempDir& dir) {
             ASSERT_EQ(rename((dir / "s").c_str(), (dir / "i/s").c_str()), 0);
             treedata::MakeFolders(dir / "s");
         },
         kPlaceInside},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& e : c.tree) BuildTree(dir.Path(), {e});
        ResetStandIns();
        CStagingHold held;
        ASSERT_TRUE(held.Open((dir / c.staging).c_str(), nullptr, CFolder::kFollowLink));
        if (c.swap) c.swap(dir);
        EXPECT_EQ(held.Judge((dir / c.install).c_str()), c.place);
        EXPECT_EQ(held.Place(), c.place);
    }
}

// A copy of a held folder that holds the installation is refused before anything is written;
// one that lies inside it keeps itself whole.
TEST(StagingHold, TheCopyRefusesOrKeepsTheHeldFolderByItsPlace) {
    TempDir dir;
    BuildTree(dir.Path(), {"s/i/y=2", "s/x=1"});
    ResetStandIns();
    CStagingHold held;
    ASSERT_TRUE(held.Open((dir / "s").c_str(), nullptr, CFolder::kFollowLink));
    held.Judge((dir / "s/i").c_str());
    WalkRules rules = {FALSE, nullptr, &held};
    EXPECT_FALSE(CopyTree((dir / "s").c_str(), (dir / "s/i").c_str(), nullptr, &rules));
    EXPECT_EQ(TheStandIns().log,
              std::vector<std::string>{"copy failed: " + dir / "s/i" + ": the target lies within the source"});
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"s/", "s/i/", "s/i/y=2", "s/x=1"}));
}

// The whole flow: the name swapped as the measure opens the held folder again, after the lock
// and the guard. The measure, the copy and the removal all work on the held folder; the other
// folder, at the staging folder's name, is never read nor removed. (POSIX deletes by name, so
// the held root, emptied, stays where it went, and the log says so.)
TEST(StagingHold, AnUpdateWhoseStagingFolderIsSwappedMidwayLaysTheHeldFolderAlone) {
    TempDir dir;
    for (const std::string& e : kStart) BuildTree(dir.Path(), {e});
    ResetStandIns();
    SetRegString("HKLM\\Software\\Volcor\\ORVEX", "installpath", dir / "inst");
    TheStandIns().bElevated = FALSE;
    TheStandIns().createProcess = [](const char*) { return true; };
    TheStandIns().knownFolders[kFolderDocuments] = dir / "other";  // what the guard would refuse
    bool bSwapped = false;
    int nSeen = 0;
    std::string at = dir / "stage";
    // After the attempt's own open of it, the first step that comes back to it.
    TheStandIns().beforeEntryUse = [&](const std::string& path) {
        if (bSwapped || path != at || nSeen++ == 0) return;
        bSwapped = true;
        SwapStaging(dir);
    };
    CWnd owner;
    owner.m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
    ApplyUpdate(&owner, (dir / "stage").c_str());
    EXPECT_TRUE(bSwapped);
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"moved/", "moved/stage/", "stage/", "stage/b.dat=B", "stage/c.dat=C", "inst/",
                                            "inst/old.dat=O", "inst/a.dat=A", "outside/", "outside/secret=s"}));
    const std::vector<std::string>& log = TheStandIns().log;
    EXPECT_NE(std::find(log.begin(), log.end(), "removing the staging folder: " + dir / "stage" + ": failed, the entries above stay"),
              log.end())
        << ::testing::PrintToString(log);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("b.dat") != std::string::npos; }), 0);
}

// The lock lets go of a staging folder whose identity changed since it took it, and takes the new one.
TEST(StagingHold, TheLockFollowsTheHeldIdentityFromAttemptToAttempt) {
    TempDir dir;
    BuildTree(dir.Path(), {"a/", "b/", "inst/"});
    ResetStandIns();
    CUpdateLock lock;
    std::string a = "Global\\ORVEX-update-" + std::string(FolderKey((dir / "a").c_str()));
    std::string b = "Global\\ORVEX-update-" + std::string(FolderKey((dir / "b").c_str()));
    EXPECT_TRUE(lock.Claim((dir / "stage").c_str(), FolderKey((dir / "a").c_str()), (dir / "inst").c_str()));
    EXPECT_EQ(TheStandIns().marks.count(a), 1u);
    EXPECT_TRUE(lock.Claim((dir / "stage").c_str(), FolderKey((dir / "b").c_str()), (dir / "inst").c_str()));
    EXPECT_EQ(TheStandIns().marks.count(a), 0u) << "the first folder let go";
    EXPECT_EQ(TheStandIns().marks.count(b), 1u);
}

// The chain of a held folder is its own and its parents', each reached by its handle.
TEST(FolderChainKeys, AHeldFolderMovedElsewhereHasTheChainOfWhereItIsNow) {
    TempDir dir;
    BuildTree(dir.Path(), {"p/q/r/", "other/"});
    CFolder folder;
    ASSERT_TRUE(folder.OpenPath((dir / "p/q/r").c_str(), 0));
    ASSERT_EQ(rename((dir / "p/q").c_str(), (dir / "other/q").c_str()), 0);
    CString strChain = FolderChainKeys(folder);
    EXPECT_TRUE(KeyListHolds(strChain, FolderKey(folder)));
    EXPECT_TRUE(KeyListHolds(strChain, FolderKey((dir / "other/q").c_str())));
    EXPECT_TRUE(KeyListHolds(strChain, FolderKey((dir / "other").c_str())));
    EXPECT_FALSE(KeyListHolds(strChain, FolderKey((dir / "p").c_str())));
    EXPECT_TRUE(KeyListHolds(strChain, FolderKey("/")));
    EXPECT_EQ(KeyListLength(strChain), KeyListLength(FolderChainKeys(folder)));
    CFolder root;
    ASSERT_TRUE(root.OpenFolder("/"));
    EXPECT_EQ(KeyListLength(FolderChainKeys(root)), 1);
}
}  // namespace
