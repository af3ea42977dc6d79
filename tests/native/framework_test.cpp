#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CFileFind.h"
#include "CString.h"
#include "Log.h"
#include "StandIns.h"
#include "TempDir.h"

namespace {
TEST(CString, BuildsPathsAndTrimsWithLeftAndRight) {
    CString s("C:\\stage\\");
    EXPECT_STREQ(s.Right(1), "\\");
    EXPECT_STREQ(s.Left(s.GetLength() - 1), "C:\\stage");
    CString child = s.Left(s.GetLength() - 1) + "\\" + CString("bin");
    EXPECT_STREQ(child, "C:\\stage\\bin");
    EXPECT_STREQ("x" + child, "xC:\\stage\\bin");
    EXPECT_STREQ(CString().Right(1), "");
    EXPECT_STREQ(CString(nullptr), "");
    child += child;  // appending itself
    EXPECT_STREQ(child, "C:\\stage\\binC:\\stage\\bin");
    child = (const char*)child + 3;  // assigning a piece of itself
    EXPECT_STREQ(child, "stage\\binC:\\stage\\bin");
}

TEST(CString, FormatsStringsAndNumbers) {
    CString s;
    s.Format("copy %s to %s.\n\n%d%% done %d", "C:\\a b", "D:\\", 50, -7);
    EXPECT_STREQ(s, "copy C:\\a b to D:\\.\n\n50% done -7");
    std::string big(100000, 'x');
    s.Format("[%s]", big.c_str());
    EXPECT_EQ(s.GetLength(), 100002);
}

// Every text that a line is given comes out with its control characters as \xNN, so that each
// event stays one line: the C0 controls, and DEL; other bytes, UTF-8 included, stay as they are.
TEST(RunLog, EscapesTheControlCharactersOfTheTextsThatItIsGiven) {
    struct Case {
        const char* pszName;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain", "C:\\ORVEX\\a b.qxb", "C:\\ORVEX\\a b.qxb"},
        {"line feed", "a\nb", "a\\x0Ab"},
        {"carriage return and line feed", "a\r\nb", "a\\x0D\\x0Ab"},
        {"tab", "a\tb", "a\\x09b"},
        {"first and last control", std::string("\x01") + "x\x1F", "\\x01x\\x1F"},
        {"escape and DEL", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"space and tilde", " ~", " ~"},
        {"UTF-8 and C1 bytes", "\xD0\x96\xC2\x85\xF0\x9F\x98\x80", "\xD0\x96\xC2\x85\xF0\x9F\x98\x80"},
        {"a backslash and x", "\\x0A", "\\x0A"},
        {"a forged line", "x\n2026-12-22T09:14:03.517 started: C:\\evil.exe\n.qxb",
         "x\\x0A2026-12-22T09:14:03.517 started: C:\\evil.exe\\x0A.qxb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        LogLine("data file: %s, %d", c.text.c_str(), 7);
        LogFailure("copy", c.text.c_str(), ERROR_ACCESS_DENIED);
        LogRefusal("remove", c.text.c_str(), c.text.c_str());
        EXPECT_EQ(TheStandIns().log, std::vector<std::string>({"data file: " + c.logged + ", 7",
                                                               "copy failed: " + c.logged + ": error 5: " + strerror(5),
                                                               "remove failed: " + c.logged + ": " + c.logged}))
            << c.pszName;
    }
}

TEST(CStringDeathTest, OutOfMemoryEndsTheRunAtOnce) {
    // A string that cannot grow ends the process with ERROR_NOT_ENOUGH_MEMORY rather than going on.
    EXPECT_EXIT(
        {
            CString s("x");
            std::string huge(1 << 20, 'y');
            for (;;) s += CString(s);  // doubles until the length limit is reached
        },
        ::testing::ExitedWithCode(8), "");
}

std::vector<std::string> Names(const char* pszPattern) {
    std::vector<std::string> names;
    CFileFind find;
    BOOL bMore = find.FindFile(pszPattern, 0);
    while (bMore) {
        bMore = find.FindNextFileA();
        if (!find.IsDots()) names.push_back((const char*)find.GetFileName());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CFileFind, MatchesLikeWindows) {
    TempDir dir;
    for (const char* name : {"a.qxb", "B.QXB", "c.qxs", "x.qxbz", "ab", "abc"}) dir.WriteFile(name, "");
    dir.MakeFolder("folder.qxb");
    std::string base = dir.Path() + "\\";
    using V = std::vector<std::string>;
    EXPECT_EQ(Names((base + "*.qxb").c_str()), (V{"B.QXB", "a.qxb", "folder.qxb"}));
    EXPECT_EQ(Names((base + "*.QXS").c_str()), (V{"c.qxs"}));
    EXPECT_EQ(Names((base + "a?").c_str()), (V{"ab"}));
    EXPECT_EQ(Names((base + "*").c_str()), (V{"B.QXB", "a.qxb", "ab", "abc", "c.qxs", "folder.qxb", "x.qxbz"}));
    EXPECT_EQ(Names((base + "*.none").c_str()), V{});
    EXPECT_EQ(Names((dir.Path() + "/missing/*").c_str()), V{});
}

TEST(CFileFind, RunsOneEntryAheadAndReportsDots) {
    TempDir dir;
    dir.WriteFile("only", "");
    CFileFind find;
    ASSERT_TRUE(find.FindFile((dir.Path() + "\\*").c_str()));
    int nDots = 0, nEntries = 0;
    BOOL bMore = TRUE;
    while (bMore) {
        bMore = find.FindNextFileA();
        nEntries++;
        if (find.IsDots()) nDots++;
    }
    EXPECT_EQ(nEntries, 3);  // ".", ".." and "only", the last one processed in the pass that answers 0
    EXPECT_EQ(nDots, 2);
    EXPECT_FALSE(find.FindNextFileA());
}

// The end of a listing is told apart from a failure: none matched, or all were delivered, is no
// error; a folder that cannot be listed gives the system's.
TEST(CFileFind, SaysWhyTheListingEnded) {
    TempDir dir;
    dir.WriteFile("only", "");
    dir.WriteFile("file", "");
    const struct {
        std::string pattern;
        BOOL bFirst;
        DWORD dwError;
    } kCases[] = {
        {dir.Path() + "\\*", TRUE, 0},
        {dir.Path() + "\\*.none", FALSE, 0},
        {dir.Path() + "\\missing\\*", FALSE, ENOENT},
        {dir.Path() + "\\file\\*", FALSE, ENOTDIR},
    };
    for (const auto& c : kCases) {
        CFileFind find;
        EXPECT_EQ(find.FindFile(c.pattern.c_str()), c.bFirst) << c.pattern;
        while (find.FindNextFileA()) EXPECT_EQ(find.GetListingError(), 0u);
        EXPECT_EQ(find.GetListingError(), c.dwError) << c.pattern;
    }
}

TEST(CFileFind, SearchesTheCurrentFolderWithoutAFolderPart) {
    TempDir dir;
    dir.WriteFile("here.qxs", "");
    char szOld[4096];
    ASSERT_TRUE(getcwd(szOld, sizeof szOld));
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(Names("*.qxs"), std::vector<std::string>{"here.qxs"});
    ASSERT_EQ(chdir(szOld), 0);
}
}  // namespace
