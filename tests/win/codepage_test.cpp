// The tree walks on an older Windows, which ignores the manifest's UTF-8 code page: this
// program has no such manifest and runs in code page 1252. A name that the code page cannot
// hold exactly must be a failed entry, never a guess that names another file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CFileFind.h"
#include "CodePageCase.h"
#include "Log.h"
#include "TreeWalk.h"

namespace {
const UINT kOlderCodePage = 1252;

// Each name lies outside 1252 and beside the file that a guess at it would name.
struct NameCase {
    const char* pszWhat;
    const char* pszName;   // UTF-8
    const char* pszOther;  // what the code page makes of the name when it may guess
};
const NameCase kCases[] = {
    {"best fit", "dāta.txt", "data.txt"},
    {"default character", "日本.txt", "ab.txt"},  // "??.txt", which as a pattern matches ab.txt
};

// A folder "src" in dir that holds the case's two files: "own" under its name, "other" beside it.
void MakeSource(const CaseDir& dir, const NameCase& c) {
    std::string src = dir / "src";
    CreateDirectoryW(Wide(src).c_str(), nullptr);
    WriteWide(src + "\\" + c.pszName, "own");
    WriteWide(src + "\\" + c.pszOther, "other");
}

class WinOlderCodePage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), kOlderCodePage) << "these cases need the code page of older Windows; is the UTF-8 "
                                               "manifest linked in, or does Wine run in another locale?";
    }
};

TEST_F(WinOlderCodePage, TheNameComesBackEmptyAndTheOtherExactlyOnce) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        WriteWide(dir / c.pszName, "own");
        WriteWide(dir / c.pszOther, "other");
        Lines names;
        CFileFind find;
        BOOL bMore = find.FindFile((dir / "*").c_str());
        while (bMore) {
            bMore = find.FindNextFileA();
            if (!find.IsDots()) names.push_back((const char*)find.GetFileName());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Lines{"", c.pszOther}));
    }
}

TEST_F(WinOlderCodePage, CopyCountsTheNameAsFailedAndCopiesTheOtherFromItself) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        MakeSource(dir, c);
        BOOL bCopied = TRUE;
        Lines log = LoggedRun(dir / "log", [&] { bCopied = CopyTree((dir / "src").c_str(), (dir / "dst").c_str()); });
        EXPECT_FALSE(bCopied);
        EXPECT_EQ(log, (Lines{"copy failed: " + dir / "src" + ": a name that the code page cannot hold"}));
        EXPECT_EQ(Snapshot(dir / "dst"), (Lines{std::string(c.pszOther) + "=other"}));
        EXPECT_EQ(Snapshot(dir / "src"), (Lines{std::string(c.pszOther) + "=other", std::string(c.pszName) + "=own"}));
    }
}

// The other file belongs to the tree and goes by its own entry alone; the name that cannot
// be held stays, and so does its folder.
TEST_F(WinOlderCodePage, RemovalCountsTheNameAsFailedAndKeepsIt) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        MakeSource(dir, c);
        BOOL bRemoved = TRUE;
        Lines log = LoggedRun(dir / "log", [&] { bRemoved = RemoveTree((dir / "src").c_str()); });
        EXPECT_FALSE(bRemoved);
        EXPECT_EQ(log, (Lines{"remove failed: " + dir / "src" + ": a name that the code page cannot hold",
                              "remove failed: " + dir / "src" + ": error " + std::to_string(ERROR_DIR_NOT_EMPTY)}));
        EXPECT_EQ(Snapshot(dir / "src"), (Lines{std::string(c.pszName) + "=own"}));
    }
}
}  // namespace
