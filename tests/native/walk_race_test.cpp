// The walks against a tree that its user changes while they run: each case swaps an entry
// for a link at one exact moment (the folder layer's hook, just before an entry is opened or
// deleted), runs one walk, and compares the run log and the whole resulting state of the
// test's folder: the tree outside the staging folder above all.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CFolder.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "WalkLines.h"
#include "update_tree_data.h"

namespace {
const WalkRules kUser = {FALSE, nullptr};
const WalkRules kElevated = {TRUE, nullptr};

// Moves rel out of the way (to moved/, outside the trees) and puts a link to target in its place.
void SwapForLink(const std::string& dir, const std::string& rel, const std::string& target) {
    treedata::MakeFolders(dir + "/moved");
    std::string moved = dir + "/moved/" + rel.substr(rel.rfind('/') + 1);
    ASSERT_EQ(rename((dir + "/" + rel).c_str(), moved.c_str()), 0) << strerror(errno);
    ASSERT_EQ(symlink(target.c_str(), (dir + "/" + rel).c_str()), 0) << strerror(errno);
}

struct RaceCase {
    const char* name;
    Tree tree;
    const char* swapAt;   // the entry whose use brings the swap (relative to the test's folder)
    const char* swapped;  // the entry moved away and made a link to target
    const char* target;
    std::function<BOOL(const std::string& dir)> walk;
    BOOL result;
    std::function<Lines(const std::string& dir)> log;
    Tree after;
};

// The tree outside the staging folder, as every case starts it and must leave it.
const Tree kOutside = {"outside/", "outside/secret=s", "outside/Tasks/", "outside/Tasks/t=t"};

Tree With(Tree tree, const Tree& more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

// The path of rel below dir as the walks join it.
std::string At(const std::string& dir, const std::string& rel) {
    size_t nSlash = rel.find('/');
    return Joined(dir + "/" + rel.substr(0, nSlash), rel.substr(nSlash + 1));
}

void Check(const RaceCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& e : With(c.tree, kOutside)) BuildTree(dir.Path(), {e});
    ResetStandIns();
    std::string at = dir / c.swapAt;
    bool bSwapped = false;
    TheStandIns().beforeEntryUse = [&](const std::string& path) {
        if (bSwapped || path != at) return;
        bSwapped = true;
        SwapForLink(dir.Path(), c.swapped, c.target);
    };
    EXPECT_EQ(c.walk(dir.Path()), c.result);
    EXPECT_TRUE(bSwapped) << "the walk never used " << c.swapAt;
    EXPECT_EQ(TheStandIns().log, c.log(dir.Path()));
    // A copy that fails leaves no trace in its target, not even the folders that it made.
    Tree after;
    for (const std::string& e : c.after)
        if (c.result || e.rfind("dst/", 0) != 0) after.push_back(e);
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(With(after, kOutside)));
}

BOOL Copy(const std::string& dir, const WalkRules& rules) {
    return CopyTree((dir + "/src").c_str(), (dir + "/dst").c_str(), nullptr, &rules);
}
BOOL Remove(const std::string& dir) { return RemoveTree((dir + "/tree").c_str()); }

TEST(WalkRace, AFolderSwappedForALinkIsNeverWalkedThrough) {
    const RaceCase kCases[] = {
        {"copy: a folder swapped between its listing and its open",
         {"src/a/f=1", "src/z=2"},
         "src/a",
         "src/a",
         "../outside",
         [](const std::string& d) { return Copy(d, kUser); },
         FALSE,
         [](const std::string& d) { return Lines{Refused("copy", At(d, "src/a"), "a link or reparse point")}; },
         {"src/", "src/a -> ../outside", "src/z=2", "moved/", "moved/a/", "moved/a/f=1", "dst/", "dst/a/",
          "dst/z=2"}},
        {"elevated copy: the same",
         {"src/a/f=1", "src/z=2"},
         "src/a",
         "src/a",
         "../outside",
         [](const std::string& d) { return Copy(d, kElevated); },
         FALSE,
         [](const std::string& d) { return Lines{Refused("copy", At(d, "src/a"), "a link or reparse point")}; },
         {"src/", "src/a -> ../outside", "src/z=2", "moved/", "moved/a/", "moved/a/f=1", "dst/", "dst/a/",
          "dst/z=2"}},
        {"copy: a folder swapped while the walk is in it goes on from the folder that it holds",
         {"src/a/b/f=1", "src/a/b/g=2"},
         "src/a/b/f",
         "src/a",
         "../outside",
         [](const std::string& d) { return Copy(d, kUser); },
         TRUE,
         [](const std::string&) { return Lines{}; },
         {"src/", "src/a -> ../outside", "moved/", "moved/a/", "moved/a/b/", "moved/a/b/f=1", "moved/a/b/g=2", "dst/",
          "dst/a/", "dst/a/b/", "dst/a/b/f=1", "dst/a/b/g=2"}},
        {"removal: a folder swapped between its listing and its open",
         {"tree/a/f=1", "tree/z=2"},
         "tree/a",
         "tree/a",
         "../outside",
         Remove,
         FALSE,
         [](const std::string& d) {
             // Its place is not empty: the link stays, and so does the folder that holds it.
             return Lines{Refused("remove", At(d, "tree/a"), "a link or reparse point"),
                          Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/a -> ../outside", "moved/", "moved/a/", "moved/a/f=1"}},
        {"removal: a folder swapped while the walk is in it: what it holds goes, the link stays",
         {"tree/a/0big/f=1", "tree/a/0big/g=2"},
         "tree/a/0big/f",
         "tree/a",
         "../outside",
         Remove,
         FALSE,
         [](const std::string& d) {
             return Lines{Failed("remove", At(d, "tree/a"), ESTALE), Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/a -> ../outside", "moved/", "moved/a/"}},
        {"removal: a file swapped for a link to a file outside",
         {"tree/f=1", "tree/g=2"},
         "tree/f",
         "tree/f",
         "../outside/secret",
         Remove,
         FALSE,
         [](const std::string& d) {
             return Lines{Refused("remove", At(d, "tree/f"), "not the entry that its folder listed"),
                          Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/f -> ../outside/secret", "moved/", "moved/f=1"}},
        {"elevated copy: a file swapped for a link to a file outside",
         {"src/f=1", "src/g=2"},
         "src/f",
         "src/f",
         "../outside/secret",
         [](const std::string& d) { return Copy(d, kElevated); },
         FALSE,
         [](const std::string& d) { return Lines{Refused("copy", At(d, "src/f"), "a link or reparse point")}; },
         {"src/", "src/f -> ../outside/secret", "src/g=2", "moved/", "moved/f=1", "dst/", "dst/g=2"}},
    };
    for (const RaceCase& c : kCases) Check(c);
}

// A folder swapped between its listing and its open for another folder that holds the same
// names, by renames: no link gives it away, only the inode that the listing gave. Opened
// alone, and in a removal, which must leave the other folder's files alone.
TEST(WalkRace, AFolderSwappedForAnotherWithTheSameNamesIsRefused) {
    TempDir dir;
    BuildTree(dir.Path(), {"tree/a/t=1", "other/t=o"});
    CFolder tree, child;
    ASSERT_TRUE(tree.OpenPath((dir / "tree").c_str(), 0));
    CFolder::Entry e;
    ASSERT_TRUE(tree.Next(&e));
    ASSERT_STREQ(e.szName, "a");
    ASSERT_EQ(rename((dir / "tree/a").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(rename((dir / "other").c_str(), (dir / "tree/a").c_str()), 0);
    for (UINT nFlags : {0u, (UINT)CFolder::kDelete}) {
        EXPECT_FALSE(child.OpenChild(tree, e, nFlags)) << nFlags;
        EXPECT_STREQ(child.RefusedWhy() ? child.RefusedWhy() : "", "not the entry that its folder listed") << nFlags;
    }

    TempDir walked;
    for (const std::string& entry : With({"tree/a/t=1"}, kOutside)) BuildTree(walked.Path(), {entry});
    ResetStandIns();
    std::string at = walked / "tree/a";
    TheStandIns().beforeEntryUse = [&](const std::string& path) {
        if (path != at || access((walked / "moved").c_str(), F_OK) == 0) return;
        treedata::MakeFolders(walked / "moved");
        ASSERT_EQ(rename((walked / "tree/a").c_str(), (walked / "moved/a").c_str()), 0);
        ASSERT_EQ(rename((walked / "outside/Tasks").c_str(), (walked / "tree/a").c_str()), 0);
    };
    EXPECT_FALSE(Remove(walked.Path()));
    EXPECT_EQ(TheStandIns().log, (Lines{Refused("remove", At(walked.Path(), "tree/a"), "not the entry that its folder listed"),
                                        Failed("remove", walked.Path() + "/tree", ENOTEMPTY)}));
    EXPECT_EQ(Snapshot(walked.Path()), Sorted({"tree/", "tree/a/", "tree/a/t=t", "moved/", "moved/a/", "moved/a/t=1",
                                               "outside/", "outside/secret=s"}));
    ResetStandIns();
}

// With no race at all: what the elevated copy refuses and a run at the user's level copies by its contents.
TEST(WalkRace, TheElevatedCopyReadsOnlyRegularFilesWithOneLink) {
    for (bool bElevated : {false, true}) {
        SCOPED_TRACE(bElevated ? "elevated" : "the user's level");
        TempDir dir;
        for (const std::string& e : With({"src/ok=1", "src/lnk -> ../outside/secret"}, kOutside)) BuildTree(dir.Path(), {e});
        ASSERT_EQ(link((dir / "outside/secret").c_str(), (dir / "src/hard").c_str()), 0);
        ResetStandIns();
        const WalkRules& rules = bElevated ? kElevated : kUser;
        EXPECT_EQ(Copy(dir.Path(), rules), !bElevated);
        Lines expected;
        if (bElevated)
            expected = {Refused("copy", At(dir.Path(), "src/hard"), "a file with more than one link"),
                        Refused("copy", At(dir.Path(), "src/lnk"), "a link or reparse point")};
        Lines got = TheStandIns().log;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        // The elevated copy fails, and a failed copy leaves nothing in its target.
        Tree after = With({"src/", "src/ok=1", "src/hard=s", "src/lnk -> ../outside/secret"}, kOutside);
        if (!bElevated) after = With(after, {"dst/", "dst/ok=1", "dst/hard=s", "dst/lnk=s"});
        EXPECT_EQ(Snapshot(dir.Path()), Sorted(after));
    }
}

// Where the deletion forms are tried in turn: the next only when one is not supported.
TEST(DeleteByForms, FallsBackOnlyOnAnUnsupportedFormAndRemembersWhereToStart) {
    struct Script {
        std::vector<DWORD> errors;  // by form: 0 succeeds
        std::vector<int> tried;
    };
    auto Try = [](void* p, DeleteForm form, DWORD* pdwError) -> BOOL {
        Script* s = static_cast<Script*>(p);
        s->tried.push_back(form);
        *pdwError = s->errors[form];
        return *pdwError == 0;
    };
    const struct {
        const char* name;
        std::vector<DWORD> errors;
        DeleteForm first;
        DWORD result;
        std::vector<int> tried;
        DeleteForm firstAfter;
    } kCases[] = {
        {"the first form works", {0, 0, 0}, kDeletePosixIgnoringReadOnly, 0, {0}, kDeletePosixIgnoringReadOnly},
        {"no read-only flag (87)", {87, 0, 0}, kDeletePosixIgnoringReadOnly, 0, {0, 1}, kDeletePosix},
        {"no read-only flag (50)", {50, 0, 0}, kDeletePosixIgnoringReadOnly, 0, {0, 1}, kDeletePosix},
        {"no read-only flag (1)", {1, 0, 0}, kDeletePosixIgnoringReadOnly, 0, {0, 1}, kDeletePosix},
        {"no extended form on a share (124, then 1)", {124, 1, 0}, kDeletePosixIgnoringReadOnly, 0, {0, 1, 2}, kDeleteOnClose},
        {"the classic form's own error stands", {50, 124, 5}, kDeletePosixIgnoringReadOnly, 5, {0, 1, 2}, kDeleteOnClose},
        {"no extended form at all, as under Wine", {87, 87, 0}, kDeletePosixIgnoringReadOnly, 0, {0, 1, 2}, kDeleteOnClose},
        {"a real refusal ends the tries", {5, 0, 0}, kDeletePosixIgnoringReadOnly, 5, {0}, kDeletePosixIgnoringReadOnly},
        {"a refusal of the second form", {87, 32, 0}, kDeletePosixIgnoringReadOnly, 32, {0, 1}, kDeletePosix},
        {"later deletes start where the first one ended", {87, 87, 145}, kDeleteOnClose, 145, {2}, kDeleteOnClose},
        {"every form unsupported", {87, 50, 87}, kDeletePosixIgnoringReadOnly, 87, {0, 1, 2}, kDeleteOnClose},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Script s = {c.errors, {}};
        DeleteForm first = c.first;
        EXPECT_EQ(DeleteByForms(Try, &s, &first), c.result);
        EXPECT_EQ(s.tried, c.tried);
        EXPECT_EQ(first, c.firstAfter);
    }
}
}  // namespace
