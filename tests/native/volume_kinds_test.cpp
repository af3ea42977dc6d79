// The folder layer on volumes as users have them, through its seams: the answers by which a
// file system says that it lacks a listing class or a delete form, each volume learning its own;
// reparse tags as a listing gives them (deduplicated, compressed and cloud files are data, only
// name surrogates are links); and ids of 0 or all ones, which prove nothing and are checked by
// name. Wine shows none of these, so the walks are given them through the stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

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

const DWORD kTagDedup = 0x80000013;      // IO_REPARSE_TAG_DEDUP
const DWORD kTagWof = 0x80000017;        // IO_REPARSE_TAG_WOF
const DWORD kTagCloud = 0x9000101A;      // IO_REPARSE_TAG_CLOUD_1
const DWORD kTagSymlink = 0xA000000C;    // IO_REPARSE_TAG_SYMLINK
const DWORD kTagMountPoint = 0xA0000003; // IO_REPARSE_TAG_MOUNT_POINT, junctions too
const DWORD kTagWslLink = 0xA000001D;    // IO_REPARSE_TAG_LX_SYMLINK
const DWORD64 kAllOnes = ~(DWORD64)0;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(VolumeKinds, FourAnswersMeanNotSupportedAndNoOther) {
    for (DWORD dwError : {87u, 50u, 1u, 124u}) EXPECT_TRUE(IsUnsupportedAnswer(dwError)) << dwError;
    for (DWORD dwError : {0u, 2u, 5u, 32u, 145u, 362u, 395u, 1920u}) EXPECT_FALSE(IsUnsupportedAnswer(dwError)) << dwError;
}

// A listing class tried in turn: the 128-bit one, and the 64-bit one only on the first fill of
// a volume that lacks it; the error that stands is the one of the class tried last.
TEST(VolumeKinds, TheListingFallsBackOnAnyNotSupportedAnswerAndTheVolumeKeepsIt) {
    struct Script {
        DWORD dw128, dw64;
        std::vector<BOOL> tried;
    };
    auto Try = [](void* p, BOOL b128, DWORD* pdwError) -> BOOL {
        Script* s = static_cast<Script*>(p);
        s->tried.push_back(b128);
        *pdwError = b128 ? s->dw128 : s->dw64;
        return *pdwError == 0;
    };
    const struct {
        const char* name;
        DWORD dw128, dw64;
        BOOL bStarted, bLacks;  // the listing's first fill or not; the volume known to lack the class
        DWORD result;
        std::vector<BOOL> tried;
        BOOL bLacksAfter;
    } kCases[] = {
        {"the 128-bit class works", 0, 0, FALSE, FALSE, 0, {TRUE}, FALSE},
        {"refused with 87, as under Wine", 87, 0, FALSE, FALSE, 0, {TRUE, FALSE}, TRUE},
        {"refused with 50 by a share", 50, 0, FALSE, FALSE, 0, {TRUE, FALSE}, TRUE},
        {"refused with 1", 1, 0, FALSE, FALSE, 0, {TRUE, FALSE}, TRUE},
        {"refused with 124", 124, 0, FALSE, FALSE, 0, {TRUE, FALSE}, TRUE},
        {"the fallback's own error stands", 87, 5, FALSE, FALSE, 5, {TRUE, FALSE}, TRUE},
        {"the fallback unsupported too", 124, 1, FALSE, FALSE, 1, {TRUE, FALSE}, TRUE},
        {"a real refusal is no unknown class", 5, 0, FALSE, FALSE, 5, {TRUE}, FALSE},
        {"the end of the listing", 18, 0, FALSE, FALSE, 18, {TRUE}, FALSE},
        {"no class changes within a listing", 87, 0, TRUE, FALSE, 87, {TRUE}, FALSE},
        {"a volume known to lack it lists 64 bits at once", 87, 0, FALSE, TRUE, 0, {FALSE}, TRUE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Script s = {c.dw128, c.dw64, {}};
        BOOL bLacks = c.bLacks, b128 = !c.bLacks;
        EXPECT_EQ(ListWithFallback(Try, &s, c.bStarted, &b128, &bLacks), c.result);
        EXPECT_EQ(s.tried, c.tried);
        EXPECT_EQ(bLacks, c.bLacksAfter);
    }
    // Two volumes: what one (a FAT stick) lacks leaves the other (ReFS) with its 128-bit ids.
    Script fat = {87, 0, {}}, refs = {0, 0, {}};
    BOOL bFatLacks = FALSE, bRefsLacks = FALSE;
    for (int n = 0; n < 2; n++) {
        BOOL b128Fat = !bFatLacks, b128Refs = !bRefsLacks;
        EXPECT_EQ(ListWithFallback(Try, &fat, FALSE, &b128Fat, &bFatLacks), 0u);
        EXPECT_EQ(ListWithFallback(Try, &refs, FALSE, &b128Refs, &bRefsLacks), 0u);
        EXPECT_TRUE(b128Refs);
    }
    EXPECT_EQ(fat.tried, (std::vector<BOOL>{TRUE, FALSE, FALSE}));
    EXPECT_EQ(refs.tried, (std::vector<BOOL>{TRUE, TRUE}));
}

// Which id shows that an opened entry is the listed one.
TEST(VolumeKinds, AnIdOfZeroOrAllOnesIsNoIdAndTheNameIsChecked) {
    const struct {
        const char* name;
        DWORD64 nId, nIdHigh;
        BOOL b128;
        IdCheck check;
    } kCases[] = {
        {"64 bits", 0x1234, 0, FALSE, kCheckId64},
        {"64 bits of 0, as some file systems list", 0, 0, FALSE, kCheckName},
        {"64 bits all ones, as ReFS lists an id that they cannot hold", kAllOnes, 0, FALSE, kCheckName},
        {"128 bits that 64 hold", 0x1234, 0, TRUE, kCheckId64},
        {"128 bits beyond 64", 0x1234, 0x1, TRUE, kCheckId128},
        {"128 bits whose lower half is all ones", kAllOnes, 0, TRUE, kCheckId128},
        {"128 bits whose upper half is all ones", 0x1234, kAllOnes, TRUE, kCheckId128},
        {"128 bits of 0", 0, 0, TRUE, kCheckName},
        {"128 bits all ones", kAllOnes, kAllOnes, TRUE, kCheckName},
    };
    for (const auto& c : kCases) {
        CFolder::Entry e = {};
        e.nId = c.nId;
        e.nIdHigh = c.nIdHigh;
        e.bId128 = c.b128;
        EXPECT_EQ(IdCheckOf(e), c.check) << c.name;
    }
}

TEST(VolumeKinds, OnlyANameSurrogateIsALink) {
    const struct {
        DWORD dwTag;
        BOOL bReparse;
        EntryKind file, folder;
    } kCases[] = {
        {0, FALSE, kEntryFile, kEntryFolder},
        {kTagDedup, TRUE, kEntryFile, kEntryFolder},
        {kTagWof, TRUE, kEntryFile, kEntryFolder},
        {kTagCloud, TRUE, kEntryFile, kEntryFolder},
        {kTagSymlink, TRUE, kEntryFileLink, kEntryOtherLink},
        {kTagMountPoint, TRUE, kEntryFileLink, kEntryOtherLink},
        {kTagWslLink, TRUE, kEntryFileLink, kEntryOtherLink},
        {0, TRUE, kEntryFileLink, kEntryOtherLink},  // a reparse point without a tag is none that the system lists
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(KindOfListed(FALSE, c.bReparse, c.dwTag), c.file) << std::hex << c.dwTag;
        EXPECT_EQ(KindOfListed(TRUE, c.bReparse, c.dwTag), c.folder) << std::hex << c.dwTag;
    }
}

// The walks of a tree as the listing shows it through the stand-ins, at the user's level and elevated.
class VolumeWalkTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStandIns(); }
    std::string At(const std::string& rel) { return dir / rel; }
    BOOL Copy(const WalkRules& rules) { return CopyTree(At("src").c_str(), At("dst").c_str(), nullptr, &rules); }
    std::string Shown(const std::string& rel) { return Joined(dir / "src", rel); }
    TempDir dir;
};

// Deduplicated, compressed and cloud entries are copied and removed as the data that they are;
// a name surrogate is refused as a link, and nothing is walked through it.
TEST_F(VolumeWalkTest, ReparsePointsThatAreNoLinksAreCopiedAndRemovedAsData) {
    const Tree kSource = {"src/dedup=d", "src/wof=w", "src/cloud/", "src/cloud/file=c", "src/cloud/sub/", "src/cloud/sub/x=x"};
    for (const WalkRules* pRules : {&kUser, &kElevated}) {
        SCOPED_TRACE(pRules->bElevated ? "elevated" : "the user's level");
        ResetStandIns();
        for (const std::string& e : kSource) BuildTree(dir.Path(), {e});
        TheStandIns().reparseTags = {{At("src/dedup"), kTagDedup},
                                     {At("src/wof"), kTagWof},
                                     {At("src/cloud"), kTagCloud},
                                     {At("src/cloud/file"), kTagCloud},
                                     {At("src/cloud/sub"), kTagCloud}};
        EXPECT_TRUE(Copy(*pRules));
        EXPECT_EQ(TheStandIns().log, Lines{});
        EXPECT_EQ(Snapshot(At("dst")), Sorted({"cloud/", "cloud/file=c", "cloud/sub/", "cloud/sub/x=x", "dedup=d", "wof=w"}));
        EXPECT_TRUE(RemoveTree(At("src").c_str(), pRules));
        EXPECT_EQ(TheStandIns().log, Lines{});
        EXPECT_FALSE(Exists(At("src")));
        ASSERT_TRUE(RemoveTree(At("dst").c_str()));
    }
}

TEST_F(VolumeWalkTest, NameSurrogatesAreLinksWhateverTheirKind) {
    for (const WalkRules* pRules : {&kUser, &kElevated}) {
        SCOPED_TRACE(pRules->bElevated ? "elevated" : "the user's level");
        ResetStandIns();
        BuildTree(dir.Path(), {"src/ok=1", "src/mounted/", "src/mounted/f=m", "src/wsl/", "src/wsl/f=w", "src/symlinked/"});
        TheStandIns().reparseTags = {{At("src/mounted"), kTagMountPoint},
                                     {At("src/wsl"), kTagWslLink},
                                     {At("src/symlinked"), kTagSymlink}};
        EXPECT_FALSE(Copy(*pRules));
        Lines got = TheStandIns().log;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, Sorted({Refused("copy", Shown("symlinked"), "a link or reparse point"),
                               Refused("copy", Shown("mounted"), "a link or reparse point"),
                               Refused("copy", Shown("wsl"), "a link or reparse point")}));
        // A failed copy leaves nothing in its target, and nothing was walked through.
        EXPECT_FALSE(Exists(At("dst")));
        ResetStandIns();
        ASSERT_TRUE(RemoveTree(At("src").c_str()));
    }
}

// A listed id of 0 or all ones is checked by name, and the entry is copied; a listed id that is
// another entry's is refused, for a folder always and for a file where the run checks files.
TEST_F(VolumeWalkTest, EntriesListedWithNoIdAreCheckedByNameAndWrongIdsRefused) {
    BuildTree(dir.Path(), {"src/zero/", "src/zero/f=0", "src/ones=1", "src/other/", "src/file=f"});
    for (const WalkRules* pRules : {&kUser, &kElevated}) {
        SCOPED_TRACE(pRules->bElevated ? "elevated" : "the user's level");
        ResetStandIns();
        TheStandIns().listedIds = {{At("src/zero"), 0}, {At("src/zero/f"), kAllOnes}, {At("src/ones"), kAllOnes}};
        EXPECT_TRUE(Copy(*pRules));
        EXPECT_EQ(TheStandIns().log, Lines{});
        EXPECT_EQ(Snapshot(At("dst")), Sorted({"file=f", "ones=1", "other/", "zero/", "zero/f=0"}));
        ASSERT_TRUE(RemoveTree(At("dst").c_str()));

        TheStandIns().log.clear();
        TheStandIns().listedIds = {{At("src/other"), 0x1234567}, {At("src/file"), 0x1234567}};
        EXPECT_FALSE(Copy(*pRules));
        Lines expected = {Refused("copy", Shown("other"), "not the entry that its folder listed")};
        if (pRules->bElevated) expected.insert(expected.begin(), Refused("copy", Shown("file"), "not the entry that its folder listed"));
        Lines got = TheStandIns().log;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(Exists(At("dst")));
    }
}
// Names of dots and blanks alone, which paths fold away: failed entries of the copy, so that the
// failed attempt makes nothing; the removal of the staging folder takes them as they are.
TEST_F(VolumeWalkTest, NamesOfDotsAndBlanksAloneAreFailedEntriesOfTheCopy) {
    BuildTree(dir.Path(), {"src/.../f=1", "src/.. /f=2", "src/ ../f=3", "src/. =4", "src/ok/x=5", "src/a..b=6", "dst/keep=k"});
    EXPECT_FALSE(Copy(kUser));
    Lines got = TheStandIns().log;
    std::sort(got.begin(), got.end());
    const char kWhy[] = "a name of dots and blanks alone, which paths fold away";
    EXPECT_EQ(got, Sorted({Refused("copy", Shown(" .."), kWhy), Refused("copy", Shown(". "), kWhy),
                           Refused("copy", Shown(".. "), kWhy), Refused("copy", Shown("..."), kWhy)}));
    EXPECT_EQ(Snapshot(At("dst")), Tree{"keep=k"});
    EXPECT_TRUE(RemoveTree(At("src").c_str()));
    EXPECT_FALSE(Exists(At("src")));
}
}  // namespace
