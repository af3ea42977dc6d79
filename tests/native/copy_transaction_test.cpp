// The copy's two phases, each failure point a named case: the staging tree is written beside
// the installation, then moved in; a fault at any call of either phase must leave the whole
// installation as it was, and the staging tree whole. Faults come through the stand-in's
// fileFault, which fails the nth call of a kind on a path that holds a given text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CopyTransaction.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "update_tree_data.h"

namespace {
using Lines = std::vector<std::string>;

const Tree kStaged = {"stage/a=new a", "stage/sub/b=new b", "stage/sub/fresh/c=new c", "stage/z=new z"};
const Tree kOld = {"inst/a=old a", "inst/keep=k", "inst/sub/b=old b", "inst/z=old z"};
// The installation after a whole update.
const Tree kNew = {"inst/", "inst/a=new a", "inst/keep=k", "inst/sub/", "inst/sub/b=new b", "inst/sub/fresh/",
                   "inst/sub/fresh/c=new c", "inst/z=new z"};

// Fails the nth call (from 1) of pszCall on a path that holds pszText, with nError.
std::function<int(const std::string&, const std::string&)> FailNth(std::string call, std::string text, int n, int nError) {
    auto pCount = std::make_shared<int>(0);
    return [=](const std::string& c, const std::string& path) {
        if (c != call || path.find(text) == std::string::npos) return 0;
        return ++*pCount == n ? nError : 0;
    };
}

void Build(const std::string& root, const Tree& entries) {
    for (const std::string& e : entries) BuildTree(root, {e});
}

Tree Under(const Tree& whole, const std::string& prefix) {
    Tree out;
    for (const std::string& e : whole)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

BOOL Copy(const std::string& d) { return CopyTree((d + "/stage").c_str(), (d + "/inst").c_str()); }

// The log's copy failures: each "copy failed: " line, up to its error's number.
Lines CopyFailures() {
    Lines out;
    for (const std::string& line : TheStandIns().log)
        if (line.rfind("copy failed: ", 0) == 0) out.push_back(line.substr(0, line.find(": error ") + 8 + 2));
    return out;
}

struct PointCase {
    const char* name;
    std::function<int(const std::string&, const std::string&)> fault;
    int nFailures;  // copy failures logged: every refused target is named, not only the first
    size_t nFlushes;  // volume flushes of the failed attempt: one once its journal is written
};

// The copy's cases: each file held open from its writing or its check, as it runs; and with
// no handle to spare from the first file on, when each step opens its file again by name.
std::vector<PointCase> PointCases() {
    return {
        // Every target checked, before anything is written.
        {"one target is in use", FailNth("check", "/inst/sub/b", 1, EBUSY), 1, 0},
        {"the last target checked is in use", FailNth("check", "/inst/z", 1, EBUSY), 1, 0},
        // The new files beside their targets.
        {"the first new file cannot be created", FailNth("write-new", "/inst/", 1, EACCES), 1, 0},
        {"a new file in the middle cannot be created", FailNth("write-new", "/inst/", 3, EACCES), 1, 0},
        {"the disk fills during the last new file", FailNth("write-new-data", "/inst/", 4, ENOSPC), 1, 0},
        // Nothing is written once the walk has failed.
        {"a new folder cannot be made", FailNth("make-folder", "/fresh", 1, EACCES), 1, 0},
        {"the journal cannot be written", FailNth("journal-write", "/inst/", 1, EACCES), 1, 0},
        // The renames: the nth new file over its target, or an added one in.
        {"the first new file cannot replace its target", FailNth("rename-replace", "/+orvex", 1, EIO), 1, 1},
        {"the last new file cannot replace its target", FailNth("rename-replace", "/+orvex", 3, EIO), 1, 1},
        {"the added file cannot move in", FailNth("rename", "/inst/sub/fresh/+orvex", 1, EIO), 1, 1},
    };
}

TEST(CopyTransaction, EveryFailurePointLeavesTheInstallationAsItWas) {
    for (bool bHeld : {true, false}) {
        SCOPED_TRACE(bHeld ? "files held" : "no handle to spare");
        for (const PointCase& c : PointCases()) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            Build(dir.Path(), kStaged);
            Build(dir.Path(), kOld);
            const Tree kBefore = Snapshot(dir.Path());
            ResetStandIns();
            auto fault = c.fault;
            TheStandIns().fileFault = [=](const std::string& call, const std::string& path) {
                return !bHeld && call == "write-new-kept" ? EMFILE : fault(call, path);
            };
            EXPECT_FALSE(Copy(dir.Path()));
            EXPECT_EQ(Snapshot(dir.Path()), kBefore);
            EXPECT_EQ(CopyFailures().size(), (size_t)c.nFailures) << ::testing::PrintToString(TheStandIns().log);
            EXPECT_EQ(TheStandIns().flushedVolumes.size(), c.nFlushes);
            // The same command, once the fault is gone, finishes the update, and flushes the
            // installation's volume before its first rename and once every new file is in.
            TheStandIns().fileFault = nullptr;
            TheStandIns().flushedVolumes.clear();
            EXPECT_TRUE(Copy(dir.Path()));
            EXPECT_EQ(Under(Snapshot(dir.Path()), "inst"), Under(kNew, "inst"));
            EXPECT_EQ(TheStandIns().flushedVolumes, (std::vector<std::string>{dir / "inst", dir / "inst"}));
        }
    }
    ResetStandIns();
}

TEST(CopyTransaction, EveryTargetInUseIsLoggedWithItsError) {
    TempDir dir;
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    const Tree kBefore = Snapshot(dir.Path());
    ResetStandIns();
    TheStandIns().fileFault = [](const std::string& call, const std::string& path) {
        return call == "check" && (path.find("/inst/a") != std::string::npos || path.find("/inst/z") != std::string::npos) ? EBUSY : 0;
    };
    EXPECT_FALSE(Copy(dir.Path()));
    EXPECT_EQ(Snapshot(dir.Path()), kBefore);
    std::string d = dir.Path();
    Lines expected = {"copy failed: " + d + "/stage\\z -> " + d + "/inst\\z: error 16",
                      "copy failed: " + d + "/stage\\a -> " + d + "/inst\\a: error 16"};
    Lines got = CopyFailures();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    ResetStandIns();
}

// What the installation holds besides the update's files after the update: nothing of ours.
TEST(CopyTransaction, WhatACutOffRunLeftIsOursAndGoesWithTheNextRun) {
    TempDir dir;
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    // A run cut off between its phases leaves new files, and old ones aside, under our names.
    Build(dir.Path(), {"inst/+orvex3=half new", "inst/sub/+orvex12=old b", "inst/+ORVEX7=x", "inst/+orvex=not ours",
                       "inst/+orvex1x=not ours", "inst/sub/+orvex4/kept=a folder is not ours"});
    ResetStandIns();
    EXPECT_TRUE(Copy(dir.Path()));
    Tree expected = kNew;
    for (const char* e : {"inst/+orvex=not ours", "inst/+orvex1x=not ours", "inst/sub/+orvex4/",
                          "inst/sub/+orvex4/kept=a folder is not ours"})
        expected.push_back(e);
    EXPECT_EQ(Under(Snapshot(dir.Path()), "inst"), Under(Sorted(expected), "inst"));
    EXPECT_TRUE(TheStandIns().log.empty()) << ::testing::PrintToString(TheStandIns().log);
    ResetStandIns();
}

TEST(CopyTransaction, AnOldFileThatCannotGoAfterwardsIsLoggedAndTheNextRunRemovesIt) {
    TempDir dir;
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    ResetStandIns();
    TheStandIns().fileFault = FailNth("delete", "/inst/+orvex", 1, EBUSY);
    EXPECT_TRUE(Copy(dir.Path()));
    Tree after = Under(Snapshot(dir.Path()), "inst");
    ASSERT_EQ(after.size(), kNew.size() + 1);
    ASSERT_EQ(TheStandIns().log.size(), 1u);
    EXPECT_EQ(TheStandIns().log[0].rfind("remove failed: ", 0), 0u) << TheStandIns().log[0];
    ResetStandIns();
    EXPECT_TRUE(Copy(dir.Path()));
    EXPECT_EQ(Under(Snapshot(dir.Path()), "inst"), Under(kNew, "inst"));
    ResetStandIns();
}

TEST(CopyTransaction, AStagedNameOfOursIsAFailedEntry) {
    TempDir dir;
    Build(dir.Path(), kStaged);
    Build(dir.Path(), kOld);
    Build(dir.Path(), {"stage/sub/+orvex2=staged"});
    const Tree kBefore = Snapshot(dir.Path());
    ResetStandIns();
    EXPECT_FALSE(Copy(dir.Path()));
    EXPECT_EQ(Snapshot(dir.Path()), kBefore);
    EXPECT_EQ(TheStandIns().log, Lines{"copy failed: " + dir.Path() + "/stage\\sub\\+orvex2: a name that the update gives its own files"});
    ResetStandIns();
}

// Two installation names of one file: each gets its own staged contents, and a failure
// leaves both names on the one old file.
TEST(CopyTransaction, HardLinkedNamesEachGetTheirOwnContents) {
    for (bool bFail : {false, true}) {
        SCOPED_TRACE(bFail ? "a failure" : "success");
        TempDir dir;
        Build(dir.Path(), kStaged);
        Build(dir.Path(), {"inst/a=old shared", "inst/keep=k", "inst/sub/b=old b"});
        ASSERT_EQ(link((dir / "inst/a").c_str(), (dir / "inst/z").c_str()), 0);
        ResetStandIns();
        if (bFail) TheStandIns().fileFault = FailNth("rename-replace", "/+orvex", 2, EIO);
        EXPECT_EQ(Copy(dir.Path()), !bFail);
        if (!bFail) {
            EXPECT_EQ(Under(Snapshot(dir.Path()), "inst"), Under(kNew, "inst"));
            continue;
        }
        EXPECT_EQ(Under(Snapshot(dir.Path()), "inst/"),
                  Sorted({"", "a=old shared", "keep=k", "sub/", "sub/b=old b", "z=old shared"}));
        struct stat a, z;
        ASSERT_EQ(stat((dir / "inst/a").c_str(), &a), 0);
        ASSERT_EQ(stat((dir / "inst/z").c_str(), &z), 0);
        EXPECT_EQ(a.st_ino, z.st_ino);
    }
    ResetStandIns();
}

TEST(CopyTransaction, OwnNames) {
    for (const char* psz : {"+orvex1", "+orvex42", "+ORVEX7", "+Orvex0"}) EXPECT_TRUE(IsOwnName(psz)) << psz;
    for (const char* psz : {"+orvex", "orvex1", "+orvex1x", "+orvex 1", "x+orvex1", "+orve1", ""})
        EXPECT_FALSE(IsOwnName(psz)) << psz;
}
// Once one target is refused, the rest are only checked, so that each refusal is logged: nothing
// is written and no old file moves aside, whether the first, a middle or the last target was refused.
TEST(CopyTransaction, AfterARefusedTargetNothingMoreMoves) {
    const Tree kFour = {"stage/a=new a", "stage/b=new b", "stage/c=new c", "stage/d=new d",
                        "inst/a=old a", "inst/b=old b", "inst/c=old c", "inst/d=old d"};
    for (int nRefused : {1, 2, 4}) {
        SCOPED_TRACE("refused: target " + std::to_string(nRefused) + " of 4");
        TempDir dir;
        Build(dir.Path(), kFour);
        const Tree kBefore = Snapshot(dir.Path());
        ResetStandIns();
        int nChecks = 0;
        int nWritten = 0;
        std::vector<std::string> movedAfter;  // old files renamed once the refusal came
        TheStandIns().fileFault = [&](const std::string& call, const std::string& path) {
            if (path.find("/inst/") == std::string::npos) return 0;
            bool bOld = path.find("/+orvex") == std::string::npos;
            if (call == "check" && bOld && ++nChecks == nRefused) return EBUSY;
            if (call == "rename" && bOld && nChecks >= nRefused) movedAfter.push_back(path);
            // Second names come with the checks; they go again with the attempt.
            if (call == "write-new") nWritten++;
            return 0;
        };
        EXPECT_FALSE(Copy(dir.Path()));
        EXPECT_EQ(nChecks, 4) << "every target is checked";
        EXPECT_EQ(nWritten, 0) << "a new file was written before the refusal";
        EXPECT_EQ(movedAfter, std::vector<std::string>{});
        EXPECT_EQ(CopyFailures().size(), 1u);
        EXPECT_EQ(Snapshot(dir.Path()), kBefore);
    }
    ResetStandIns();
}

// A rename aside replaces nothing: a leftover of ours that could not be removed keeps its
// contents, and the old file takes the next free name.
TEST(CopyTransaction, ALeftoverThatCannotGoKeepsItsContents) {
    TempDir dir;
    Build(dir.Path(), {"stage/a=new a", "inst/a=old a", "inst/+orvex2=kept"});
    ResetStandIns();
    TheStandIns().fileFault = [](const std::string& call, const std::string& path) {
        return call == "delete" && path.find("/inst/+orvex2") != std::string::npos ? EACCES : 0;
    };
    EXPECT_TRUE(Copy(dir.Path()));
    EXPECT_EQ(Under(Snapshot(dir.Path()), "inst/"), Sorted({"", "+orvex2=kept", "a=new a"}));
    ResetStandIns();
}
}  // namespace
