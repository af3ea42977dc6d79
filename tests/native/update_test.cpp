// The tree walks of update mode and their trailing-separator trim, on the real file
// system: each case builds its tree from data in a fresh folder, runs the walk, and compares
// the whole resulting state of that folder, canaries outside the trees included.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CString.h"
#include "FileSystem.h"
#include "StandIns.h"
#include "TempDir.h"
#include "TreeWalk.h"
#include "update_tree_data.h"

namespace {
// ---------------------------------------------------------------- TrimTrailingSeparator

TEST(TrimTrailingSeparator, RemovesOneTrailingSeparatorAndKeepsADriveRoot) {
    const struct {
        const char* pszIn;
        const char* pszOut;
    } kCases[] = {
        {"", ""},
        {"\\", ""},  // a single separator becomes empty
        {"/", ""},
        {"a", "a"},
        {"a\\", "a"},
        {"a/", "a"},
        {"a\\\\", "a\\"},  // of two, only the last goes
        {"a//", "a/"},
        {"a/\\", "a/"},
        {"a\\/", "a\\"},
        {"\\\\", "\\"},
        {"C:\\stage\\", "C:\\stage"},
        {"C:\\stage", "C:\\stage"},
        {"C:\\", "C:\\"},  // a drive root stays whole
        {"c:\\", "c:\\"},
        {"Z:/", "Z:/"},
        {"C:\\\\", "C:\\"},  // two separators after a drive: the last one goes
        {"C:", "C:"},
        {"1:\\", "1:"},  // not a drive letter
        {":\\", ":"},
        {"CD:\\", "CD:"},
        {"\\C:\\", "\\C:"},
        {"a\\.\\..\\", "a\\.\\.."},  // nothing else is touched
        {"A\\b/C", "A\\b/C"},
        {"\x81\\", "\x81"},  // the last byte alone counts, with no multi-byte analysis
        // UTF-8: no byte of a multi-byte sequence is a separator, so byte-wise is safe.
        {"C:\\Программы\\", "C:\\Программы"},
        {"C:\\日本語\\😀/", "C:\\日本語\\😀"},
        {"C:\\ü", "C:\\ü"},
    };
    for (auto c : kCases) {
        CString s(c.pszIn);
        TrimTrailingSeparator(s);
        EXPECT_STREQ(s, c.pszOut) << "in: [" << c.pszIn << "]";
        EXPECT_EQ(s.GetLength(), (int)strlen(c.pszOut));
    }
}

// Code page 932 through the stand-in: a lead byte takes the next byte with it, and 0x5C, the
// backslash, is the second byte of many characters ("ソ" 83 5C, "表" 95 5C).
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

class DoubleByteCodePage : public testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        TheStandIns().leadByte = ShiftJisLead;
    }
    void TearDown() override { ResetStandIns(); }
};

const char kSoft[] = "\x83\x5C\x83\x74\x83\x67.txt";  // ソフト.txt
const char kShow[] = "\x95\x5C\x8E\xA6";              // 表示

TEST_F(DoubleByteCodePage, SeparatorsAreFoundByCharacter) {
    const std::string soft = kSoft, show = kShow;
    const struct {
        std::string text;
        int nFirst;  // FindPathSeparator's offset, -1: none
        int nLast;   // LastPathSeparator's over the whole text
        int nLastChar;
        int nTrimmed;  // LengthWithoutTrailingSeparators
    } kCases[] = {
        {soft, -1, -1, 9, 10},
        {show, -1, -1, 2, 4},
        {"C:\\" + show, 2, 2, 5, 7},
        {"C:\\" + show + "\\", 2, 7, 7, 7},
        {show + "/" + soft + "\\\\", 4, 16, 16, 15},
        {"\x81\\", -1, -1, 0, 2},  // one character, 81 5C
        {"a\x81", -1, -1, 1, 2},   // a lead byte at the end stands alone
        {"\\", 0, 0, 0, 0},
        {"", -1, -1, -1, 0},
    };
    for (const auto& c : kCases) {
        const char* psz = c.text.c_str();
        int n = (int)c.text.size();
        const char* pFirst = FindPathSeparator(psz);
        EXPECT_EQ(pFirst ? (int)(pFirst - psz) : -1, c.nFirst) << c.text;
        EXPECT_EQ(LastPathSeparator(psz, n), c.nLast) << c.text;
        EXPECT_EQ(LastCharStart(psz, n), c.nLastChar) << c.text;
        EXPECT_EQ(LengthWithoutTrailingSeparators(psz, n), c.nTrimmed) << c.text;
    }
    // In UTF-8 every 0x5C is a backslash.
    TheStandIns().leadByte = nullptr;
    EXPECT_EQ(FindPathSeparator(kShow), kShow + 1);
    EXPECT_EQ(LastCharStart(kShow, 4), 3);
}

TEST_F(DoubleByteCodePage, TrimTrailingSeparatorLeavesASecondByteAlone) {
    const std::string show = kShow;
    const struct {
        std::string in, out;
    } kCases[] = {
        {"C:\\" + show, "C:\\" + show},
        {"C:\\" + show + "\\", "C:\\" + show},
        {"C:\\" + show + "\\\\", "C:\\" + show + "\\"},
        {kSoft, kSoft},
        {"\x81\\", "\x81\\"},
        {"C:\\", "C:\\"},
        {"a/", "a"},
    };
    for (const auto& c : kCases) {
        CString s(c.in.c_str());
        TrimTrailingSeparator(s);
        EXPECT_EQ(std::string((const char*)s), c.out) << c.in;
    }
}

// The same tree with the names as the code page's bytes: each walk takes them as names of
// their own, where in UTF-8 the 0x5C in them is a separator and they are failed entries.
TEST_F(DoubleByteCodePage, NamesWithABackslashAsSecondByteAreCopiedAndRemoved) {
    TempDir dir;
    const std::string soft = kSoft, show = kShow;
    BuildTree(dir.Path(), {"canary=c", "stage/" + soft + "=s", "stage/" + show + "/" + soft + "=t", "stage/ok=1"});
    EXPECT_TRUE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"canary=c", "inst/", "inst/" + soft + "=s", "inst/" + show + "/",
                                            "inst/" + show + "/" + soft + "=t", "inst/ok=1"}));
    EXPECT_TRUE(FolderHolds((dir / "inst").c_str(), (dir / ("inst/" + show)).c_str()));
    EXPECT_TRUE(PathTextHolds((dir / ("gone\\" + show)).c_str(), (dir / ("gone\\" + show + "\\x")).c_str()));
    EXPECT_FALSE(PathTextHolds((dir / "gone\\\x95").c_str(), (dir / ("gone\\" + show)).c_str()))
        << "a lead byte is no folder of its own";

    TheStandIns().leadByte = nullptr;
    EXPECT_FALSE(CopyTree((dir / "inst").c_str(), (dir / "again").c_str()));
    EXPECT_EQ(Snapshot(dir / "again"), Sorted({"ok=1"}));
}

// ---------------------------------------------------------------- CopyTree: result table

TEST(CopyTree, EmptyMissingOrUnexaminableSourceGivesZeroAndCreatesNothing) {
    TempDir dir;
    BuildTree(dir.Path(), {"file=x", "dst/"});
    Tree before = Snapshot(dir.Path());
    EXPECT_FALSE(CopyTree("", (dir / "dst").c_str()));
    EXPECT_FALSE(CopyTree("\\", (dir / "dst/new").c_str()));  // a single separator trims to empty
    EXPECT_FALSE(CopyTree("/", (dir / "dst/new").c_str()));
    EXPECT_FALSE(CopyTree((dir / "missing").c_str(), (dir / "dst/new").c_str()));
    EXPECT_FALSE(CopyTree((dir / "file/below").c_str(), (dir / "dst/new").c_str()));  // cannot be examined
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(CopyTree, FileGivesTheResultOfTheFileCopy) {
    TempDir dir;
    BuildTree(dir.Path(), {"src.txt=new", "dst/", "dst/old.txt=an older and longer text", "folder/keep=k"});
    EXPECT_TRUE(CopyTree((dir / "src.txt").c_str(), (dir / "dst/copy.txt").c_str()));
    EXPECT_TRUE(CopyTree((dir / "src.txt").c_str(), (dir / "dst/old.txt").c_str()));  // replaced whole
    // No folder is made for a source file.
    EXPECT_FALSE(CopyTree((dir / "src.txt").c_str(), (dir / "nofolder/copy.txt").c_str()));
    // An existing folder as target: the copy's own result, nothing copied into the folder.
    EXPECT_FALSE(CopyTree((dir / "src.txt").c_str(), (dir / "folder").c_str()));
    // A target with one trailing separator names the file without it.
    EXPECT_TRUE(CopyTree((dir / "src.txt").c_str(), (dir / "dst\\sep.txt\\").c_str()));
    EXPECT_TRUE(CopyTree((dir / "src.txt").c_str(), (dir / "dst/sep2.txt/").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src.txt=new", "dst/", "dst/copy.txt=new", "dst/old.txt=new",
                                            "dst/sep.txt=new", "dst/sep2.txt=new", "folder/", "folder/keep=k"}));
}

// A folder is copied when its target is a folder afterwards, made or already there.
TEST(CopyTree, EmptyFolderGivesNonzeroOnlyWhenItsTargetIsAFolder) {
    TempDir dir;
    BuildTree(dir.Path(), {"empty/", "exists/", "exists/keep=k", "file=f"});
    EXPECT_TRUE(CopyTree((dir / "empty").c_str(), (dir / "made").c_str()));
    EXPECT_TRUE(CopyTree((dir / "empty").c_str(), (dir / "exists").c_str()));
    EXPECT_FALSE(CopyTree((dir / "empty").c_str(), (dir / "no/parent/target").c_str()));  // not made
    EXPECT_FALSE(CopyTree((dir / "empty").c_str(), (dir / "file").c_str()));             // file untouched
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"empty/", "made/", "exists/", "exists/keep=k", "file=f"}));
}

TEST(CopyTree, FolderWithEntriesCopiesTheWholeTree) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a.txt=A", "src/bin/orvex.exe=MZ", "src/bin/lib/x.dll=X", "src/empty/",
                           "src/data/deep/er/file=deep", "src/.hidden=h", "src/zero="});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    Tree expected = {"src/", "src/a.txt=A", "src/bin/", "src/bin/orvex.exe=MZ", "src/bin/lib/", "src/bin/lib/x.dll=X",
                     "src/empty/", "src/data/", "src/data/deep/", "src/data/deep/er/", "src/data/deep/er/file=deep",
                     "src/.hidden=h", "src/zero="};
    Tree copied = expected;
    for (std::string& e : copied) e.replace(0, 3, "dst");
    expected.insert(expected.end(), copied.begin(), copied.end());
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(expected));
}

// UTF-8 names go through as the bytes they are, in every script and outside the BMP.
TEST(CopyTree, NamesInEveryScriptAreCopiedAndRemovedAsTheyAre) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/café.txt=é", "src/данные/отчёт.dat=о", "src/日本語/ファイル.txt=フ", "src/emoji 😀.txt=😀",
                           "dst/данные/отчёт.dat=old", "dst/Данные=D", "dst/keep=k"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "src").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"dst/", "dst/café.txt=é", "dst/emoji 😀.txt=😀", "dst/keep=k", "dst/Данные=D",
                                            "dst/данные/", "dst/данные/отчёт.dat=о", "dst/日本語/",
                                            "dst/日本語/ファイル.txt=フ"}));
}

TEST(CopyTree, EveryEntryOfAFolderIsCopiedOnce) {
    for (int nFiles : {1, 2, 3, 300}) {
        TempDir dir;
        Tree expected;
        for (int i = 0; i < nFiles; i++) {
            std::string name = "f" + std::to_string(i);
            BuildTree(dir / "src", {name + "=" + std::to_string(i)});
            expected.push_back(name + "=" + std::to_string(i));
        }
        EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
        EXPECT_EQ(Snapshot(dir / "dst"), Sorted(expected)) << nFiles << " files";
    }
}

TEST(CopyTree, FileContentsOfEverySizeAreCopiedExactly) {
    // Around the read buffer (64 KiB) and the switch to the kernel's copy (256 KiB); each
    // target first holds a longer file, which the copy must cut to the source's length.
    TempDir dir;
    const size_t kSizes[] = {0, 1, 4095, 65535, 65536, 65537, 131072, 262143, 262144, 262145, 1048579};
    std::string pattern;
    for (size_t i = 0; pattern.size() < 2200000; i++) pattern += std::to_string(i * 2654435761u) + ",";
    for (size_t n : kSizes) {
        std::string name = "f" + std::to_string(n);
        BuildTree(dir.Path(), {"src/" + name + "=" + pattern.substr(0, n), "dst/" + name + "=" + pattern.substr(1, n + 1000000)});
    }
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    for (size_t n : kSizes) {
        std::string name = "f" + std::to_string(n);
        std::string copied = treedata::ReadAllAt(AT_FDCWD, (dir / "dst/" + name).c_str());
        EXPECT_EQ(copied.size(), n);
        EXPECT_TRUE(copied == pattern.substr(0, n)) << name;
        struct stat st;
        ASSERT_EQ(stat((dir / "dst/" + name).c_str(), &st), 0);
        EXPECT_EQ((size_t)st.st_size, n);
    }
}

TEST(CopyTree, OverlayReplacesFilesKeepsTargetOnlyEntriesAndMergesSubfolders) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new exe", "stage/bin/new.dll=new dll", "stage/readme=new readme",
                           "stage/lib/sub/x=new x"});
    BuildTree(dir.Path(), {"inst/bin/orvex.exe=old exe, longer than the new one", "inst/bin/old.dll=old dll",
                           "inst/readme=old", "inst/user/settings=mine", "inst/lib/sub/y=old y", "inst/lib/z=old z",
                           "inst/empty/"});
    EXPECT_TRUE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir / "inst"),
              Sorted({"bin/", "bin/orvex.exe=new exe", "bin/new.dll=new dll", "bin/old.dll=old dll", "readme=new readme",
                      "user/", "user/settings=mine", "lib/", "lib/sub/", "lib/sub/x=new x", "lib/sub/y=old y",
                      "lib/z=old z", "empty/"}));
    // The source is not changed, and no subfolder named after it is made.
    EXPECT_EQ(Snapshot(dir / "stage"), Sorted({"bin/", "bin/orvex.exe=new exe", "bin/new.dll=new dll",
                                               "readme=new readme", "lib/", "lib/sub/", "lib/sub/x=new x"}));
}

// Whatever lies below: files that then fail too, or only folders that are not made either.
TEST(CopyTree, SourceFolderWhoseTargetParentIsMissing) {
    TempDir dir;
    BuildTree(dir.Path(), {"files/a=1", "files/sub/b=2", "folders/x/", "folders/y/z/"});
    EXPECT_FALSE(CopyTree((dir / "files").c_str(), (dir / "no/parent").c_str()));
    EXPECT_FALSE(CopyTree((dir / "folders").c_str(), (dir / "no/parent").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"files/", "files/a=1", "files/sub/", "files/sub/b=2", "folders/", "folders/x/", "folders/y/",
                      "folders/y/z/"}));
}

TEST(CopyTree, SourceFolderOntoAnExistingFileBehavesLikeAMissingParent) {
    TempDir dir;
    BuildTree(dir.Path(), {"files/a=1", "files/sub/b=2", "folders/x/", "target=precious"});
    EXPECT_FALSE(CopyTree((dir / "files").c_str(), (dir / "target").c_str()));
    EXPECT_FALSE(CopyTree((dir / "folders").c_str(), (dir / "target").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"files/", "files/a=1", "files/sub/", "files/sub/b=2", "folders/",
                                            "folders/x/", "target=precious"}));
}

TEST(CopyTree, FileThatFailsInTheMiddleLeavesTheRestCopied) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/sub/b=2", "src/sub/c=3", "src/sub/d/e=4", "src/z=5"});
    // The target holds a folder where the source has the file sub/c: that file cannot be copied.
    BuildTree(dir.Path(), {"dst/sub/c/keep=k"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"),
              Sorted({"a=1", "sub/", "sub/b=2", "sub/c/", "sub/c/keep=k", "sub/d/", "sub/d/e=4", "z=5"}));
    // A second call copies everything again and fails the same way.
    BuildTree(dir.Path(), {"src/a=1 again"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst").front(), "a=1 again");
}

TEST(CopyTree, FifoIsAFailedEntryAndNeverStallsTheWalk) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/z=2"});
    ASSERT_EQ(mkfifo((dir / "src/pipe").c_str(), 0666), 0);
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    Tree copied = Snapshot(dir / "dst");
    EXPECT_EQ(copied, Sorted({"a=1", "z=2"}));
}

TEST(CopyTree, EntryBelowPathMaxLimitFailsAndTheRestIsCopied) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/b/c=2"});
    Tree chain = BuildDeepChain(dir / "src", "deep", 24, "leaf");
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            RemoveDeep(a);
            RemoveDeep(b);
        }
    } cleanup{dir / "src", dir / "dst"};
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    // Folders of the chain whose paths the system can still take are made; the rest is not.
    Tree expected = {"a=1", "b/", "b/c=2"};
    for (const std::string& e : chain) {
        std::string full = dir / "src/" + e;
        if (e.back() == '/' && full.size() - 1 < PATH_MAX) expected.push_back(e);
    }
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted(expected));
    EXPECT_LT(expected.size(), chain.size() + 3);
}

// ---------------------------------------------------------------- CopyTree: trailing separators

TEST(CopyTree, TrailingSeparatorsOnSourceAndTarget) {
    const Tree kSource = {"a=1", "sub/", "sub/b=2"};
    for (const char* pszSuffix : {"/", "\\"}) {
        for (int which = 0; which < 3; which++) {
            TempDir dir;
            BuildTree(dir.Path(), {"src/a=1", "src/sub/b=2"});
            std::string src = dir / "src", dst = dir / "dst";
            if (which != 1) src += pszSuffix;
            if (which != 0) dst += pszSuffix;
            EXPECT_TRUE(CopyTree(src.c_str(), dst.c_str())) << src << " -> " << dst;
            EXPECT_EQ(Snapshot(dir / "dst"), Sorted(kSource)) << src << " -> " << dst;
        }
    }
}

TEST(CopyTree, OfTwoTrailingSeparatorsOnlyTheLastGoes) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/sub/b=2", "file.txt=f"});
    // "src/" is still a folder when examined with the other separator in place.
    EXPECT_TRUE(CopyTree((dir / "src//").c_str(), (dir / "dst\\\\").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"a=1", "sub/", "sub/b=2"}));
    // "file.txt/" is not a file that can be examined: 0, nothing made.
    EXPECT_FALSE(CopyTree((dir / "file.txt//").c_str(), (dir / "copy.txt").c_str()));
    EXPECT_FALSE(CopyTree((dir / "file.txt\\\\").c_str(), (dir / "copy.txt").c_str()));
    // A file onto "copy.txt/": the target keeps one separator and cannot be made.
    EXPECT_FALSE(CopyTree((dir / "file.txt").c_str(), (dir / "copy.txt//").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src/", "src/a=1", "src/sub/", "src/sub/b=2", "file.txt=f", "dst/",
                                            "dst/a=1", "dst/sub/", "dst/sub/b=2"}));
}

// ---------------------------------------------------------------- CopyTree: links (mend)

TEST(CopyTree, LinkedFolderIsNotWalkedIntoAndCountsAsAFailure) {
    TempDir dir;
    BuildTree(dir.Path(), {"outside/canary=c", "outside/sub/deep=d", "src/a=1", "src/lnkdir -> ../outside",
                           "src/sub/b=2"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"a=1", "sub/", "sub/b=2"}));
    EXPECT_EQ(Snapshot(dir / "outside"), Sorted({"canary=c", "sub/", "sub/deep=d"}));
}

TEST(CopyTree, LinkedFileIsCopiedByItsContents) {
    TempDir dir;
    BuildTree(dir.Path(), {"outside.txt=canary", "src/a=1", "src/lnkfile -> ../outside.txt"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"outside.txt=canary", "src/", "src/a=1", "src/lnkfile -> ../outside.txt",
                                            "dst/", "dst/a=1", "dst/lnkfile=canary"}));
    // Top level: a linked file is copied by its contents too.
    EXPECT_TRUE(CopyTree((dir / "src/lnkfile").c_str(), (dir / "top.txt").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()).back(), "top.txt=canary");
}

TEST(CopyTree, DanglingLinkAndLinkedStartingFolderAreFailures) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/dangling -> ../nothing", "real/x=1", "lnk -> real"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Tree{"a=1"});
    EXPECT_FALSE(CopyTree((dir / "lnk").c_str(), (dir / "dst2").c_str()));
    EXPECT_FALSE(CopyTree((dir / "lnk/").c_str(), (dir / "dst2").c_str()));  // trimmed: the link itself
    EXPECT_EQ(Snapshot(dir / "dst2"), Tree{});
    EXPECT_EQ(Snapshot(dir / "real"), Tree{"x=1"});
}

TEST(CopyTree, LinkCycleTerminates) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/sub/up -> ..", "src/self -> .", "src/sub/f=1", "src/abs -> " + dir / "src"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"sub/", "sub/f=1"}));
}

// ---------------------------------------------------------------- CopyTree: overlapping trees (mend)

TEST(CopyTree, TargetThatIsTheSourceOrLiesInsideItIsRefused) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1", "src/sub/b=2", "src.txt=file", "lnk -> src", "other/"});
    Tree before = Snapshot(dir.Path());
    const std::string kTargets[] = {
        dir / "src",
        dir / "src/",
        dir / "src\\",
        dir / "src/sub",
        dir / "src/new/deeper",
        dir / "src\\sub\\new",
        dir / "other/../src",
        dir / "src/sub/../new",
        dir / "lnk/new",  // inside through a link
        dir / "lnk",
        dir / "./src/./x",
    };
    for (const std::string& target : kTargets) {
        EXPECT_FALSE(CopyTree((dir / "src").c_str(), target.c_str())) << target;
        EXPECT_FALSE(CopyTree((dir / "src/").c_str(), target.c_str())) << target;
        EXPECT_EQ(Snapshot(dir.Path()), before) << target;
    }
    // The same file as its own target, and through a link: refused instead of truncated.
    EXPECT_FALSE(CopyTree((dir / "src.txt").c_str(), (dir / "src.txt").c_str()));
    EXPECT_FALSE(CopyTree((dir / "src/a").c_str(), (dir / "lnk/a").c_str()));
    // A source given through the link is the same folder.
    EXPECT_FALSE(CopyTree((dir / "lnk/sub").c_str(), (dir / "src/sub/x").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(CopyTree, RelativeSpellingsAreComparedInFull) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1"});
    char szOld[PATH_MAX];
    ASSERT_TRUE(getcwd(szOld, sizeof szOld));
    ASSERT_EQ(chdir((dir / "src").c_str()), 0);
    EXPECT_FALSE(CopyTree(".", "inside"));
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), "inside"));
    EXPECT_FALSE(CopyTree("../src", "./x/y"));
    ASSERT_EQ(chdir(szOld), 0);
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src/", "src/a=1"}));
}

TEST(CopyTree, NeighboursAndCaseDifferentNamesAreNotInside) {
    TempDir dir;
    BuildTree(dir.Path(), {"src/a=1"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "src2").c_str()));  // a prefix, not a folder above
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "SRC").c_str()));   // POSIX names differ by case
    EXPECT_TRUE(CopyTree((dir / "SRC").c_str(), (dir / "src/inside").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"src/", "src/a=1", "src/inside/", "src/inside/a=1", "src2/", "src2/a=1",
                                            "SRC/", "SRC/a=1"}));
}

TEST(CopyTree, SourceInsideTheTargetIsAllowed) {
    TempDir dir;
    BuildTree(dir.Path(), {"inst/bin/orvex.exe=old", "inst/keep=k", "inst/_stage/bin/orvex.exe=new",
                           "inst/_stage/added=a"});
    EXPECT_TRUE(CopyTree((dir / "inst/_stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir / "inst"),
              Sorted({"bin/", "bin/orvex.exe=new", "keep=k", "added=a", "_stage/", "_stage/bin/",
                      "_stage/bin/orvex.exe=new", "_stage/added=a"}));
}

// A staging folder inside the installation whose update holds a folder of its own name: that
// folder's target is the staging folder itself, and nothing is written there, however the
// staging folder is reached. The rest is copied, and the result is a failure.
TEST(CopyTree, SourceInsideTheTargetIsNeverWrittenOver) {
    TempDir dir;
    BuildTree(dir.Path(), {"inst/keep=k", "inst/_stage/a=new", "inst/_stage/_stage/a=nested",
                           "inst/_stage/_stage/x=x", "inst/_stage/sub/b=b", "via -> inst"});
    const Tree kStaged = Snapshot(dir / "inst/_stage");
    for (const std::string& staging : {dir / "inst/_stage", dir / "via/_stage", dir / "inst/./_stage/"}) {
        ResetStandIns();
        EXPECT_FALSE(CopyTree(staging.c_str(), (dir / "inst").c_str())) << staging;
        EXPECT_EQ(Snapshot(dir / "inst/_stage"), kStaged) << staging;
        Tree whole = Sorted({"a=new", "keep=k", "sub/", "sub/b=b", "_stage/"});
        for (const std::string& e : kStaged) whole.push_back("_stage/" + e);
        EXPECT_EQ(Snapshot(dir / "inst"), Sorted(whole)) << staging;
        std::string source = staging;
        if (source.back() == '/') source.pop_back();
        EXPECT_EQ(TheStandIns().log, std::vector<std::string>{"copy failed: " + source + "\\_stage -> " + dir /
                                                             "inst\\_stage: the target lies within the source"});
    }
}

// ---------------------------------------------------------------- FolderHolds

TEST(FolderHolds, EverySpellingOfAFolderIsThatFolderAndOthersAreNot) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/sub/f=1", "stage2/", "other/", "lnk -> stage", "up -> ."});
    const std::string kSpellings[] = {
        dir / "stage", dir / "stage/", dir / "stage\\", dir / "lnk", dir / "up/stage", dir / "up/up/lnk/",
        dir / "other/../stage", dir / "./stage",
    };
    for (const std::string& a : kSpellings) {
        for (const std::string& b : kSpellings) {
            EXPECT_TRUE(FolderHolds(a.c_str(), b.c_str())) << a << " | " << b;
            EXPECT_TRUE(FolderHolds(a.c_str(), (b + "/sub/f").c_str())) << a << " | " << b;
            EXPECT_TRUE(FolderHolds(a.c_str(), (b + "/new/deeper").c_str())) << a << " | " << b;
        }
        EXPECT_FALSE(FolderHolds((a + "/sub").c_str(), a.c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), dir.Path().c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), (dir / "stage2").c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), (dir / "other/new").c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), (dir / "STAGE").c_str())) << a;  // POSIX names differ by case
        EXPECT_TRUE(FolderHolds(dir.Path().c_str(), a.c_str())) << a;
    }
    EXPECT_TRUE(FolderHolds((dir / "gone").c_str(), (dir / "gone/x").c_str()));  // by its text, as it is not there
    EXPECT_FALSE(FolderHolds((dir / "gone").c_str(), (dir / "stage").c_str()));
    EXPECT_FALSE(FolderHolds("", dir.Path().c_str()));
    EXPECT_FALSE(FolderHolds(dir.Path().c_str(), ""));
}

// A link that leads into the folder, beside it: no folder that the path spells is the outer
// one, only the real path shows that it lies inside. The copy refuses such a target.
TEST(FolderHolds, ALinkIntoTheFolderLiesInsideIt) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/sub/f=1", "into -> stage/sub"});
    const std::string stage = dir / "stage";
    for (const char* pszInner : {"into", "into/", "into\\", "into/f", "into/new/deeper"})
        ASSERT_TRUE(FolderHolds(stage.c_str(), (dir / pszInner).c_str())) << pszInner;  // else the copy walks its output
    EXPECT_TRUE(FolderHolds((dir / "stage/sub").c_str(), (dir / "into").c_str()));
    EXPECT_FALSE(FolderHolds((dir / "into").c_str(), stage.c_str()));
    EXPECT_FALSE(FolderHolds((dir / "stage/sub/f").c_str(), (dir / "into").c_str()));

    Tree before = Snapshot(dir.Path());
    EXPECT_FALSE(CopyTree(stage.c_str(), (dir / "into").c_str()));
    EXPECT_FALSE(CopyTree(stage.c_str(), (dir / "into/new").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// ---------------------------------------------------------------- RemoveTree: result table

TEST(RemoveTree, EmptyMissingOrUnexaminablePathGivesFalseAndRemovesNothing) {
    TempDir dir;
    BuildTree(dir.Path(), {"file=x", "folder/a=1"});
    Tree before = Snapshot(dir.Path());
    EXPECT_FALSE(RemoveTree(""));
    EXPECT_FALSE(RemoveTree("\\"));  // trims to empty, never to the root
    EXPECT_FALSE(RemoveTree("/"));
    EXPECT_FALSE(RemoveTree((dir / "missing").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "file/below").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(RemoveTree, FileGoesAloneAndItsFolderStays) {
    TempDir dir;
    BuildTree(dir.Path(), {"folder/a=1", "folder/b=2"});
    EXPECT_TRUE(RemoveTree((dir / "folder/a").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "folder\\b\\").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"folder/"});
}

TEST(RemoveTree, EmptyFolderAndWholeTree) {
    TempDir dir;
    BuildTree(dir.Path(), {"empty/", "tree/a=1", "tree/sub/b=2", "tree/sub/deeper/c=3", "tree/sub/e/", "tree/.h=h",
                           "keep/x=1"});
    EXPECT_TRUE(RemoveTree((dir / "empty").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "tree").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"keep/", "keep/x=1"}));
}

TEST(RemoveTree, EveryEntryOfAFolderIsRemovedOnce) {
    for (int nFiles : {1, 2, 3, 300}) {
        TempDir dir;
        for (int i = 0; i < nFiles; i++) BuildTree(dir / "tree", {"f" + std::to_string(i) + "=x"});
        BuildTree(dir / "tree", {"sub/"});
        EXPECT_TRUE(RemoveTree((dir / "tree").c_str())) << nFiles;
        EXPECT_EQ(Snapshot(dir.Path()), Tree{}) << nFiles;
    }
}

TEST(RemoveTree, TrailingSeparators) {
    for (const char* pszSuffix : {"/", "\\"}) {
        TempDir dir;
        BuildTree(dir.Path(), {"tree/a=1", "tree/sub/b=2", "f=1"});
        EXPECT_TRUE(RemoveTree((dir / "tree" + pszSuffix).c_str()));
        EXPECT_TRUE(RemoveTree((dir / "f" + pszSuffix).c_str()));
        EXPECT_EQ(Snapshot(dir.Path()), Tree{});
    }
    TempDir dir;
    BuildTree(dir.Path(), {"tree/a=1", "tree/sub/b=2", "f=1"});
    // Of two separators only the last goes: "tree/" is still the folder, "f/" is no file.
    EXPECT_TRUE(RemoveTree((dir / "tree//").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "f//").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "f\\\\").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"f=1"});
}

TEST(RemoveTree, EntryThatCannotBeRemovedKeepsItsFoldersAndTheRestGoes) {
    TempDir dir;
    BuildTree(dir.Path(), {"tree/a=1", "tree/sub/b=2", "tree/sub/locked/held=h", "tree/sub/locked/other=o",
                           "tree/sub/z/c=3", "tree/y/d=4"});
    Immutable lock(dir / "tree/sub/locked/held");
    if (!lock.Ok()) GTEST_SKIP() << "the immutable flag is not available here; the Windows tests cover this";
    EXPECT_FALSE(RemoveTree((dir / "tree").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"tree/", "tree/sub/", "tree/sub/locked/", "tree/sub/locked/held=h"}));
}

TEST(RemoveTree, EmptyFolderThatCannotBeRemovedGivesFalse) {
    TempDir dir;
    BuildTree(dir.Path(), {"parent/empty/"});
    Immutable lock(dir / "parent");
    if (!lock.Ok()) GTEST_SKIP() << "the immutable flag is not available here";
    EXPECT_FALSE(RemoveTree((dir / "parent/empty").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "parent").c_str()));
    lock.Release();
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"parent/", "parent/empty/"}));
}

TEST(RemoveTree, EntryBeyondPathMaxIsRemovedThroughItsFolders) {
    // The system takes no path longer than PATH_MAX, but each entry is reached relative to
    // its folder's open handle, so the whole chain goes, the rest of the tree with it.
    TempDir dir;
    BuildTree(dir.Path(), {"tree/a=1", "tree/b/c=2", "keep=k"});
    BuildDeepChain(dir / "tree", "deep", 24, "leaf");
    struct Cleanup {
        std::string path;
        ~Cleanup() { RemoveDeep(path); }
    } cleanup{dir / "tree"};
    EXPECT_TRUE(RemoveTree((dir / "tree").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"keep=k"});
}

// ---------------------------------------------------------------- RemoveTree: links (mend)

TEST(RemoveTree, LinksAreRemovedAsLinksAndTheirTargetsSurvive) {
    TempDir dir;
    BuildTree(dir.Path(), {"outside/canary=c", "outside/sub/deep=d", "outside.txt=canary", "stage/a=1",
                           "stage/lnkdir -> ../outside", "stage/lnkfile -> ../outside.txt",
                           "stage/sub/lnkabs -> " + dir / "outside", "stage/dangling -> ../nothing"});
    EXPECT_TRUE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"outside/", "outside/canary=c", "outside/sub/", "outside/sub/deep=d", "outside.txt=canary"}));
}

TEST(RemoveTree, LinkCycleTerminates) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/sub/up -> ..", "stage/self -> .", "stage/sub/f=1", "stage/abs -> " + dir / "stage"});
    EXPECT_TRUE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{});
}

TEST(RemoveTree, StartingPathThatIsALinkRemovesTheLinkAlone) {
    TempDir dir;
    BuildTree(dir.Path(), {"real/x=1", "lnk -> real", "lnk2 -> real", "file=f", "flnk -> file"});
    EXPECT_TRUE(RemoveTree((dir / "lnk").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "lnk2\\").c_str()));
    EXPECT_TRUE(RemoveTree((dir / "flnk").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"real/", "real/x=1", "file=f"}));
}

// ---------------------------------------------------------------- names that hold a separator (mend)

// A POSIX file name may hold a backslash; joined to its folder with "\" it would name another
// path ("..\canary" leads out of the tree). Such an entry is a failed entry in both walks.
TEST(TreeWalks, NameWithASeparatorIsAFailedEntryAndNeverLeadsOutOfTheTree) {
    TempDir dir;
    BuildTree(dir.Path(), {"canary=c", "stage/..\\canary=overwrite", "stage/ok=1"});
    EXPECT_FALSE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"canary=c", "stage/", "stage/..\\canary=overwrite", "stage/ok=1", "inst/", "inst/ok=1"}));
    EXPECT_FALSE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"canary=c", "stage/", "stage/..\\canary=overwrite", "inst/", "inst/ok=1"}));
}
}  // namespace
