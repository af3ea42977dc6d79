// What the tree walks write to the run log: exactly the entries that failed, each with its
// operation, its path and the system's error, and nothing for the entries that went well.
// Each case builds its tree in a fresh folder, runs one walk, and compares the whole log
// (the stand-in's lines) and the whole resulting tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "WalkLines.h"
#include "update_tree_data.h"

namespace {
// A failed copy names both sides: "<source> -> <target>".
std::string Copied(const std::string& d, const std::string& rel) {
    return Joined(d + "/src", rel) + " -> " + Joined(d + "/dst", rel);
}

struct WalkCase {
    const char* name;
    std::vector<std::string> tree;
    BOOL result;
    std::function<BOOL(const std::string& dir)> walk;
    std::function<Lines(const std::string& dir)> log;
    std::vector<std::string> after;  // the whole folder afterwards
    bool anyOrder = false;           // failures within one folder come in the order it lists them
    std::function<void(const std::string& dir)> seam = nullptr;  // sets the stand-ins before the walk
};

BOOL Copy(const std::string& dir) { return CopyTree((dir + "/src").c_str(), (dir + "/dst").c_str()); }
BOOL Remove(const std::string& dir) { return RemoveTree((dir + "/tree").c_str()); }

void Check(const WalkCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& e : c.tree) BuildTree(dir.Path(), {e});
    ResetStandIns();
    if (c.seam) c.seam(dir.Path());
    EXPECT_EQ(c.walk(dir.Path()), c.result);
    Lines got = TheStandIns().log, expected = c.log(dir.Path());
    if (c.anyOrder) {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(c.after));
}

TEST(WalkLog, CopyReportsExactlyTheFailedEntries) {
    const std::string kSrc = "src/a=1", kSub = "src/sub/b=2";
    const WalkCase kCases[] = {
        {"every entry copied",
         {kSrc, kSub, "src/empty/", "dst/old=o"},
         TRUE,
         Copy,
         [](const std::string&) { return Lines{}; },
         {kSrc, "src/", "src/sub/", kSub, "src/empty/", "dst/", "dst/old=o", "dst/a=1", "dst/sub/", "dst/sub/b=2",
          "dst/empty/"}},
        {"a file onto a folder in the middle",
         {kSrc, kSub, "src/sub/c=3", "src/z=4", "dst/sub/c/keep=k"},
         FALSE,
         Copy,
         [](const std::string& d) { return Lines{Failed("copy", Copied(d, "sub/c"), EISDIR)}; },
         {"src/", kSrc, "src/sub/", kSub, "src/sub/c=3", "src/z=4", "dst/", "dst/a=1", "dst/sub/", "dst/sub/b=2",
          "dst/sub/c/", "dst/sub/c/keep=k", "dst/z=4"}},
        {"a folder onto a file: the folder, and each entry below it",
         {kSrc, "src/sub/x=1", "src/sub/y=2", "dst/sub=a file"},
         FALSE,
         Copy,
         [](const std::string& d) {
             return Lines{Failed("copy", Copied(d, "sub"), EEXIST), Failed("copy", Copied(d, "sub/x"), ENOTDIR),
                          Failed("copy", Copied(d, "sub/y"), ENOTDIR)};
         },
         {"src/", kSrc, "src/sub/", "src/sub/x=1", "src/sub/y=2", "dst/", "dst/a=1", "dst/sub=a file"},
         true},
        {"an empty folder onto a file",
         {kSrc, "src/sub/", "dst/sub=a file"},
         FALSE,
         Copy,
         [](const std::string& d) { return Lines{Failed("copy", Copied(d, "sub"), EEXIST)}; },
         {"src/", kSrc, "src/sub/", "dst/", "dst/a=1", "dst/sub=a file"}},
        {"a folder already there is no failure",
         {kSub, "dst/sub/"},
         TRUE,
         Copy,
         [](const std::string&) { return Lines{}; },
         {"src/", "src/sub/", kSub, "dst/", "dst/sub/", "dst/sub/b=2"}},
        {"a linked folder and a dangling link",
         {kSrc, "src/sub/lnk -> ../../outside", "src/sub/gone -> ../nothing", "outside/x=1"},
         FALSE,
         Copy,
         [](const std::string& d) {
             return Lines{Refused("copy", Joined(d + "/src", "sub/lnk"), "a link or reparse point"),
                          Refused("copy", Joined(d + "/src", "sub/gone"), "a link or reparse point")};
         },
         {"src/", kSrc, "src/sub/", "src/sub/lnk -> ../../outside", "src/sub/gone -> ../nothing", "outside/",
          "outside/x=1", "dst/", "dst/a=1", "dst/sub/"},
         true},
        {"a linked folder of the target is written through",
         {kSrc, "src/data/core=new", "src/data/sub/x=2", "other/old=o", "dst/data -> ../other"},
         TRUE,
         Copy,
         [](const std::string&) { return Lines{}; },
         {"src/", kSrc, "src/data/", "src/data/core=new", "src/data/sub/", "src/data/sub/x=2", "other/", "other/old=o",
          "other/core=new", "other/sub/", "other/sub/x=2", "dst/", "dst/a=1", "dst/data -> ../other"}},
        {"a name that holds a separator",
         {"src/ok=1", "src/..\\canary=c"},
         FALSE,
         Copy,
         [](const std::string& d) {
             return Lines{Refused("copy", d + "/src\\..\\canary", "the name holds a separator")};
         },
         {"src/", "src/ok=1", "src/..\\canary=c", "dst/", "dst/ok=1"}},
        {"a missing source",
         {"dst/old=o"},
         FALSE,
         Copy,
         [](const std::string& d) { return Lines{Failed("examine", d + "/src", ENOENT)}; },
         {"dst/", "dst/old=o"}},
        {"a target inside the source",
         {kSrc},
         FALSE,
         [](const std::string& d) { return CopyTree((d + "/src").c_str(), (d + "/src/in").c_str()); },
         [](const std::string& d) {
             return Lines{Refused("copy", d + "/src/in", "the target lies within the source")};
         },
         {"src/", kSrc}},
    };
    for (const WalkCase& c : kCases) Check(c);
}

TEST(WalkLog, FifoIsReportedAsNotSupported) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1"});
    ASSERT_EQ(mkfifo((dir / "src/pipe").c_str(), 0666), 0);
    ResetStandIns();
    EXPECT_FALSE(Copy(dir.Path()));
    EXPECT_EQ(TheStandIns().log, Lines{Failed("copy", Copied(dir.Path(), "pipe"), ENOTSUP)});
}

TEST(WalkLog, RemovalReportsEveryEntryLeftWithItsError) {
    const WalkCase kCases[] = {
        {"every entry removed",
         {"tree/a=1", "tree/sub/b=2", "tree/sub/e/", "tree/lnk -> ../keep", "keep/x=1"},
         TRUE,
         Remove,
         [](const std::string&) { return Lines{}; },
         {"keep/", "keep/x=1"}},
        {"a missing tree",
         {"keep/x=1"},
         FALSE,
         Remove,
         [](const std::string& d) { return Lines{Failed("examine", d + "/tree", ENOENT)}; },
         {"keep/", "keep/x=1"}},
        {"a name that holds a separator stays, and so does its folder",
         {"tree/ok=1", "tree/..\\canary=c"},
         FALSE,
         Remove,
         [](const std::string& d) {
             return Lines{Refused("remove", d + "/tree\\..\\canary", "the name holds a separator"),
                          Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/..\\canary=c"}},
    };
    for (const WalkCase& c : kCases) Check(c);
}

// How a listing ends, through the find class's seam, on the folder sub of each walk's tree
// (or on the starting folder): no entries is an empty folder; one that cannot start, or stops
// early, is a failed entry of its folder, logged as "list" with its error.
StandInListingEnd g_listingEnd;
std::string g_listed;  // the folder that ends so, below the case's folder

void EndListing(const std::string& dir) { TheStandIns().listingEnds[dir + "/" + g_listed] = g_listingEnd; }

TEST(WalkLog, ListingThatEndsEarlyIsAFailedEntryOfItsFolder) {
    const struct {
        const char* name;
        StandInListingEnd end;
    } kEnds[] = {
        {"no entries", {0, 0}},
        {"access denied", {0, EACCES}},
        {"path not found", {0, ENOENT}},
        {"a failure in the middle", {1, EIO}},
    };
    for (const auto& e : kEnds) {
        SCOPED_TRACE(e.name);
        g_listingEnd = e.end;
        const bool bFails = e.end.nError != 0, bMiddle = e.end.nEntries > 0;
        auto listFailed = [&](const std::string& folder) {
            return bFails ? Lines{Failed("list", folder, e.end.nError)} : Lines{};
        };
        const Tree kCopySource = {"src/", "src/a=1", "src/sub/", "src/sub/only=2"};
        Tree copied = kCopySource;
        for (const char* entry : {"dst/", "dst/a=1", "dst/sub/"}) copied.push_back(entry);
        if (bMiddle) copied.push_back("dst/sub/only=2");  // listed before the failure
        g_listed = "src/sub";
        Check({"the copy", {"src/a=1", "src/sub/only=2"}, !bFails, Copy,
               [&](const std::string& d) { return listFailed(Joined(d + "/src", "sub")); }, copied, false, EndListing});
        g_listed = "src";
        if (!bMiddle)
            Check({"the copy's starting folder", {"src/a=1", "src/sub/only=2"}, !bFails, Copy,
                   [&](const std::string& d) { return listFailed(d + "/src"); }, {"src/", "src/a=1", "src/sub/", "src/sub/only=2", "dst/"},
                   false, EndListing});
        // Each folder's removal is still tried; after a failure in the middle it succeeds, as
        // the one entry was listed and removed, yet the walk cannot know that nothing was left.
        g_listed = "tree/sub";
        Check({"the removal", {"tree/a=1", "tree/sub/only=2"}, FALSE, Remove,
               [&](const std::string& d) {
                   std::string tree = d + "/tree";
                   Lines lines = listFailed(Joined(tree, "sub"));
                   if (!bMiddle)
                       for (const std::string& f : {Joined(tree, "sub"), tree}) lines.push_back(Failed("remove", f, ENOTEMPTY));
                   return lines;
               },
               bMiddle ? Tree{} : Tree{"tree/", "tree/sub/", "tree/sub/only=2"}, false, EndListing});
    }
}

// Memory for the walk's open folders runs out: the folder that it was for is a failed entry,
// neither entered nor listed, and the walk goes on beside it.
TEST(WalkLog, FolderThatFindsNoMemoryIsAFailedEntry) {
    const Tree kTree = {"src/a=1", "src/sub/b=2", "src/sub/deeper/c=3", "src/z/y=4"};
    auto twoFolders = [](const std::string&) { TheStandIns().nAllocationsLeft = 2; };  // the start and sub
    Check({"the copy",
           kTree,
           FALSE,
           Copy,
           [](const std::string& d) { return Lines{Refused("copy", Joined(d + "/src", "sub/deeper"), "not enough memory"),
                                                   Refused("copy", Joined(d + "/src", "z"), "not enough memory")}; },
           {"src/", "src/a=1", "src/sub/", "src/sub/b=2", "src/sub/deeper/", "src/sub/deeper/c=3", "src/z/", "src/z/y=4",
            "dst/", "dst/a=1", "dst/sub/", "dst/sub/b=2", "dst/sub/deeper/", "dst/z/"},
           true,
           twoFolders});
    Check({"the removal",
           {"tree/a=1", "tree/sub/b=2", "tree/sub/deeper/c=3"},
           FALSE,
           Remove,
           [](const std::string& d) {
               std::string tree = d + "/tree";
               return Lines{Refused("remove", Joined(tree, "sub/deeper"), "not enough memory"),
                            Failed("remove", Joined(tree, "sub"), ENOTEMPTY), Failed("remove", tree, ENOTEMPTY)};
           },
           {"tree/", "tree/sub/", "tree/sub/deeper/", "tree/sub/deeper/c=3"},
           false,
           twoFolders});
}

// A file that cannot be removed in the middle of the tree: it, and each folder above it.
TEST(WalkLog, RemovalOfAnImmutableFileReportsItAndTheFoldersAboveIt) {
    TempDir dir;
    BuildTree(dir.Path(), {"tree/a=1", "tree/sub/locked/held=h", "tree/sub/locked/other=o", "tree/sub/z/c=3"});
    Immutable lock(dir / "tree/sub/locked/held");
    if (!lock.Ok()) GTEST_SKIP() << "the immutable flag is not available here; the Windows tests cover this";
    ResetStandIns();
    EXPECT_FALSE(Remove(dir.Path()));
    std::string tree = dir / "tree";
    EXPECT_EQ(TheStandIns().log,
              (Lines{Failed("remove", Joined(tree, "sub/locked/held"), EPERM),
                     Failed("remove", Joined(tree, "sub/locked"), ENOTEMPTY),
                     Failed("remove", Joined(tree, "sub"), ENOTEMPTY), Failed("remove", tree, ENOTEMPTY)}));
    lock.Release();
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"tree/", "tree/sub/", "tree/sub/locked/", "tree/sub/locked/held=h"}));
}
}  // namespace
