// The installation side of the elevated relaunch's copy: which links on the way to the
// installation it follows, as the user's rights (the stand-in's table) decide, and the missing
// installation folder that it makes itself. Each case compares the run log and the whole
// resulting state of the test's folder, the tree outside above all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "InstallationHold.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "WalkLines.h"
#include "update_tree_data.h"

namespace {
const WalkRules kElevated = {TRUE, nullptr};

TEST(InstallationHold, ALinkIsFollowedOnlyWhereItsUserCouldNeitherMakeNorChangeIt) {
    struct Row {
        UserRights link;
        UserRights way;
        const char* why;
    };
    const UserRights kNone = {TRUE, 0, 0};
    const UserRights kUnknown = {FALSE, 0, ERROR_NO_TOKEN};
    const char* kCannotTell = "a link whose user's rights the system could not tell";
    const char* kMayChange = "a link that its user may change";
    const char* kWay = "a link in a folder that its user may change, or below one";
    const Row kRows[] = {
        {kNone, kNone, nullptr},
        {kUnknown, kNone, kCannotTell},
        {kNone, kUnknown, kCannotTell},
        {{TRUE, kRightWrite, 0}, kNone, kMayChange},
        {{TRUE, kRightChangeAccess, 0}, kNone, kMayChange},
        {{TRUE, kRightDelete, 0}, kNone, kMayChange},
        {kNone, {TRUE, kRightAddEntries, 0}, kWay},
        {kNone, {TRUE, kRightDeleteChild, 0}, kWay},
        {kNone, {TRUE, kRightDelete, 0}, kWay},
        {kNone, {TRUE, kRightChangeAccess, 0}, kWay},
        {{TRUE, kRightWrite, 0}, {TRUE, kRightAddEntries, 0}, kMayChange},
    };
    for (const Row& r : kRows) {
        const char* pszWhy = WhyLinkNotFollowed(r.link, r.way);
        EXPECT_STREQ(pszWhy, r.why) << "link " << r.link.bKnown << "/" << r.link.nGranted << ", way " << r.way.bKnown
                                    << "/" << r.way.nGranted;
    }
}

TEST(InstallationHold, TheRightsAskedAreTheOnesThatLetAUserMakeOrChangeALink) {
    EXPECT_EQ(kLinkRights, (UINT)(kRightWrite | kRightChangeAccess | kRightDelete));
    EXPECT_EQ(kWayRights, (UINT)(kRightAddEntries | kRightDeleteChild | kRightChangeAccess | kRightDelete));
    EXPECT_EQ(kRootRights, kWayRights & ~(UINT)kRightDelete);
}

// The tree outside the installation, as every case starts it and must leave it.
const Tree kOutside = {"outside/", "outside/secret=s"};

struct HoldCase {
    const char* name;
    Tree tree;            // besides src/f=1 and the outside
    const char* install;  // relative to the test's folder
    std::vector<std::pair<const char*, UINT>> rights;  // the user's, by path relative to the test's folder
    bool bToken;          // the user's token was taken from the waiting run
    // Put at the installation's name just before the relaunch makes or opens it, the folder
    // there moved to "moved" first; null: none.
    const char* linkAtMake;
    BOOL result;
    std::function<Lines(const std::string& dir)> log;
    Tree after;  // besides the outside
};

Tree With(Tree tree, const Tree& more) {
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

void Check(const HoldCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& e : With(With(c.tree, {"src/f=1"}), kOutside)) BuildTree(dir.Path(), {e});
    ResetStandIns();
    StandIns& s = TheStandIns();
    s.parent.bToken = c.bToken;
    for (const auto& r : c.rights) s.userRights[dir / r.first] = r.second;
    std::string install = dir / c.install;
    bool bPut = false;
    s.beforeEntryUse = [&](const std::string& path) {
        if (!c.linkAtMake || bPut || path != install) return;
        bPut = true;
        rename(install.c_str(), (dir / "moved").c_str());
        ASSERT_EQ(symlink(c.linkAtMake, install.c_str()), 0);
    };
    EXPECT_EQ(CopyTree((dir / "src").c_str(), install.c_str(), nullptr, &kElevated), c.result);
    EXPECT_EQ(bPut, c.linkAtMake != nullptr) << "the relaunch never made " << install;
    EXPECT_EQ(s.log, c.log(dir.Path()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(With(With(c.after, {"src/", "src/f=1"}), kOutside)));
    LetGoOfInstallation();
}

Lines None(const std::string&) { return {}; }

TEST(InstallationHold, TheElevatedCopyWritesNoInstallationThatItsUserCouldHaveLedElsewhere) {
    const HoldCase kCases[] = {
        {"a missing installation folder is made by the relaunch and copied into",
         {}, "inst", {}, true, nullptr, TRUE, None, {"inst/", "inst/f=1"}},
        {"a link put at the missing installation's name before the relaunch makes it",
         {}, "inst", {}, true, "outside", FALSE,
         [](const std::string& d) {
             return Lines{Refused("copy", d + "/inst", "something else took its name before this run made it")};
         },
         {"inst -> outside"}},
        {"the installation folder swapped for a link after it was looked at",
         {"inst/"}, "inst", {}, true, "outside", FALSE,
         [](const std::string& d) { return Lines{Refused("copy", d + "/inst", "a link or reparse point")}; },
         {"inst -> outside", "moved/"}},
        {"an installation that is a link which its user may change",
         {"inst -> outside"}, "inst", {{"inst", kRightWrite}}, true, nullptr, FALSE,
         [](const std::string& d) { return Lines{Refused("copy", d + "/inst", "a link that its user may change")}; },
         {"inst -> outside"}},
        {"a link on the way, in a folder that its user may add to",
         {"via/", "via/up -> ../outside"}, "via/up/inst", {{"via", kRightAddEntries}}, true, nullptr, FALSE,
         [](const std::string& d) {
             return Lines{Refused("copy", d + "/via/up", "a link in a folder that its user may change, or below one")};
         },
         {"via/", "via/up -> ../outside"}},
        {"a link on the way that its user could neither make nor change is followed",
         {"via/", "via/up -> ../outside"}, "via/up/inst", {}, true, nullptr, TRUE,
         [](const std::string& d) {
             return Lines{"followed: " + d + "/via/up: a link that its user could neither make nor change"};
         },
         {"via/", "via/up -> ../outside", "outside/inst/", "outside/inst/f=1"}},
        {"a second link whose folder, as the first one leads to it, its user may add to",
         {"via/", "via/up -> ../outside", "outside/sub/", "outside/sub/down -> ../../elsewhere", "elsewhere/"},
         "via/up/sub/down", {{"via/up/sub", kRightAddEntries}}, true, nullptr, FALSE,
         [](const std::string& d) {
             return Lines{"followed: " + d + "/via/up: a link that its user could neither make nor change",
                          Refused("copy", d + "/via/up/sub/down", "a link in a folder that its user may change, or below one")};
         },
         {"via/", "via/up -> ../outside", "outside/sub/", "outside/sub/down -> ../../elsewhere", "elsewhere/"}},
        {"no user's token to judge a link by",
         {"inst -> outside"}, "inst", {}, false, nullptr, FALSE,
         [](const std::string& d) {
             return Lines{Refused("copy", d + "/inst", "a link whose user's rights the system could not tell")};
         },
         {"inst -> outside"}},
        {"a file at the installation's name",
         {"inst=x"}, "inst", {}, true, nullptr, FALSE,
         [](const std::string& d) { return Lines{Refused("copy", d + "/inst", "not a folder")}; },
         {"inst=x"}},
        {"a missing folder above the installation",
         {}, "gone/inst", {}, true, nullptr, FALSE,
         [](const std::string& d) { return Lines{Failed("copy", d + "/gone", ENOENT)}; },
         {}},
    };
    for (const HoldCase& c : kCases) Check(c);
}

// The user's rights are asked of the link itself, and of each folder on the way as reached,
// the volume's root included: nothing of it is taken on trust.
TEST(InstallationHold, EveryFolderFromTheRootDownToALinkIsJudged) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/f=1", "outside/", "inst -> outside"});
    ResetStandIns();
    TheStandIns().parent.bToken = TRUE;
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "inst").c_str(), nullptr, &kElevated));
    std::vector<std::string> asked;
    for (const std::string& call : TheStandIns().calls)
        if (call.rfind("rights", 0) == 0) asked.push_back(call);
    std::vector<std::string> expected;
    std::string way = dir.Path();
    std::vector<std::string> folders;
    for (size_t n = way.find('/', 1); n != std::string::npos; n = way.find('/', n + 1)) folders.push_back(way.substr(0, n));
    folders.push_back(way);
    expected.push_back("rights:/");
    for (const std::string& f : folders) expected.push_back("rights:" + f);
    expected.push_back("rights-of-link:" + dir / "inst");
    EXPECT_EQ(asked, expected);
    LetGoOfInstallation();
}

// A failed attempt takes back the folder that it made; the next attempt makes it again.
TEST(InstallationHold, AFailedAttemptRemovesTheFolderItMadeAndTheNextMakesItAgain) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/f=1", "src/lnk -> f"});
    ResetStandIns();
    TheStandIns().parent.bToken = TRUE;
    std::string install = dir / "inst";
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), install.c_str(), nullptr, &kElevated));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src/", "src/f=1", "src/lnk -> f"}));
    ASSERT_EQ(unlink((dir / "src/lnk").c_str()), 0);
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), install.c_str(), nullptr, &kElevated));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src/", "src/f=1", "inst/", "inst/f=1"}));
    LetGoOfInstallation();
}
}  // namespace
