// The walks against another program's short hold on an entry (an antivirus scanning a file, an
// indexer keeping a deleted file pending): each case makes one call on chosen entries fail
// through the folder layer's stand-in for a number of tries, runs one walk, and checks its
// result, the pauses that it made instead of sleeping, its log and the whole resulting tree.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "WalkLines.h"
#include "update_tree_data.h"

namespace {
const int kEver = -1;

// One call on one entry (relative to the test's folder) that fails with nError, nTimes over.
struct Hold {
    const char* entry;
    const char* call;  // "open", "delete" or "copy"
    int nError;
    int nTimes;
};

using Pauses = std::vector<DWORD>;
const Pauses kWholeWindow = {50, 100, 150, 250, 450};

struct HoldCase {
    const char* name;
    Tree tree;
    std::vector<Hold> holds;
    bool bCopy;  // src/ over dst/; else the removal of tree/
    BOOL result;
    Pauses pauses;
    std::function<Lines(const std::string& dir)> log;
    Tree after;
};

Pauses Twice(const Pauses& p) {
    Pauses out = p;
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string At(const std::string& dir, const std::string& rel) {
    size_t nSlash = rel.find('/');
    return Joined(dir + "/" + rel.substr(0, nSlash), rel.substr(nSlash + 1));
}

// A failed copy of src/<name> over dst/<name>, as the log writes it.
std::string CopyFailed(const std::string& dir, const std::string& name, int error) {
    return "copy failed: " + At(dir, "src/" + name) + " -> " + At(dir, "dst/" + name) + ": error " + std::to_string(error) +
           ": " + strerror(error);
}

void Check(const HoldCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& e : c.tree) BuildTree(dir.Path(), {e});
    ResetStandIns();
    std::map<std::string, int> left;  // failures still to come, by "path|call"
    for (const Hold& h : c.holds) left[dir / h.entry + "|" + h.call] = h.nTimes;
    TheStandIns().entryFault = [&](const std::string& path, const char* pszCall) {
        auto it = left.find(path + "|" + pszCall);
        if (it == left.end() || it->second == 0) return 0;
        if (it->second > 0) it->second--;
        for (const Hold& h : c.holds)
            if (dir / h.entry == path && h.call == std::string(pszCall)) return h.nError;
        return 0;
    };
    BOOL bResult = c.bCopy ? CopyTree((dir / "src").c_str(), (dir / "dst").c_str())
                           : RemoveTree((dir / "tree").c_str());
    EXPECT_EQ(bResult, c.result);
    EXPECT_EQ(TheStandIns().pauses, c.pauses);
    // The listing's order is the file system's: the lines are compared as a set, each one once.
    EXPECT_EQ(Sorted(TheStandIns().log), Sorted(c.log(dir.Path())));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(c.after));
}

TEST(HoldWait, AShortHoldIsWaitedOutAndOneThatStaysFailsTheEntryOnce) {
    const HoldCase kCases[] = {
        {"removal: a folder whose deleted file stays pending for a while, then goes",
         {"tree/sub/f=1", "tree/g=2"},
         {{"tree/sub", "delete", ENOTEMPTY, 3}},
         false,
         TRUE,
         {50, 100, 150},
         [](const std::string& d) { return Lines{"remove: " + At(d, "tree/sub") + ": gone after 4 tries"}; },
         {}},
        {"removal: a file scanned for a moment, first when it is opened, then when it is deleted",
         {"tree/a=1", "tree/b=2"},
         {{"tree/a", "open", EBUSY, 2}, {"tree/a", "delete", ETXTBSY, 1}},
         false,
         TRUE,
         {50, 100, 150},
         [](const std::string& d) { return Lines{"remove: " + At(d, "tree/a") + ": gone after 4 tries"}; },
         {}},
        {"removal: a file held for good: tried over the whole window, then one failure; its folders "
         "stay, not empty for real, and are not waited for",
         {"tree/sub/held=1", "tree/sub/f=2", "tree/g=3"},
         {{"tree/sub/held", "delete", EBUSY, kEver}},
         false,
         FALSE,
         kWholeWindow,
         [](const std::string& d) {
             return Lines{Failed("remove", At(d, "tree/sub/held"), EBUSY), Failed("remove", At(d, "tree/sub"), ENOTEMPTY),
                          Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/sub/", "tree/sub/held=1"}},
        {"removal: an error that no hold gives is not tried again",
         {"tree/a=1"},
         {{"tree/a", "delete", EACCES, 1}},
         false,
         FALSE,
         {},
         [](const std::string& d) {
             return Lines{Failed("remove", At(d, "tree/a"), EACCES), Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/a=1"}},
        {"removal: three files held for good: the walk's 2 seconds go to the first two, the third is tried once",
         {"tree/a=1", "tree/b=2", "tree/c=3"},
         {{"tree/a", "delete", EBUSY, kEver}, {"tree/b", "delete", EBUSY, kEver}, {"tree/c", "delete", EBUSY, kEver}},
         false,
         FALSE,
         Twice(kWholeWindow),
         [](const std::string& d) {
             return Lines{Failed("remove", At(d, "tree/a"), EBUSY), Failed("remove", At(d, "tree/b"), EBUSY),
                          Failed("remove", At(d, "tree/c"), EBUSY), Failed("remove", d + "/tree", ENOTEMPTY)};
         },
         {"tree/", "tree/a=1", "tree/b=2", "tree/c=3"}},
        {"copy: a staged file scanned for a moment when it is opened",
         {"src/sub/a=new", "src/b=2", "dst/sub/a=old"},
         {{"src/sub/a", "open", EBUSY, 2}},
         true,
         TRUE,
         {50, 100},
         [](const std::string& d) {
             return Lines{"copy: " + At(d, "src/sub/a") + " -> " + At(d, "dst/sub/a") + ": opened after 3 tries"};
         },
         {"src/", "src/sub/", "src/sub/a=new", "src/b=2", "dst/", "dst/sub/", "dst/sub/a=new", "dst/b=2"}},
        {"copy: a staged file held for good fails once, after the window; the rest is copied",
         {"src/a=new", "src/b=2", "dst/a=old"},
         {{"src/a", "open", EBUSY, kEver}},
         true,
         FALSE,
         kWholeWindow,
         [](const std::string& d) { return Lines{CopyFailed(d, "a", EBUSY)}; },
         {"src/", "src/a=new", "src/b=2", "dst/", "dst/a=old", "dst/b=2"}},
        {"copy: the installation's file held (a running program's) fails at once, for the retry box",
         {"src/a=new", "src/b=2", "dst/a=old"},
         {{"src/a", "copy", ETXTBSY, kEver}},
         true,
         FALSE,
         {},
         [](const std::string& d) { return Lines{CopyFailed(d, "a", ETXTBSY)}; },
         {"src/", "src/a=new", "src/b=2", "dst/", "dst/a=old", "dst/b=2"}},
    };
    for (const HoldCase& c : kCases) Check(c);
}
}  // namespace
