#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CFileFind.h"
#include "CString.h"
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
