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

// The log's text read back: each \x and two hex digits is one byte, all else is itself.
std::string ReadBack(const std::string& logged) {
    std::string text;
    for (size_t i = 0; i < logged.size(); i++) {
        if (logged.compare(i, 2, "\\x") == 0 && i + 4 <= logged.size() && isxdigit((unsigned char)logged[i + 2]) &&
            isxdigit((unsigned char)logged[i + 3])) {
            text += (char)std::stoi(logged.substr(i + 2, 2), nullptr, 16);
            i += 3;
        } else {
            text += logged[i];
        }
    }
    return text;
}

// Every text that a line is given comes out with each byte of what ends a line somewhere as
// \xNN: the C0 controls, DEL, NEL (U+0085), and the line and paragraph separators (U+2028,
// U+2029); and a backslash that would start such an escape as \x5C. Other bytes, UTF-8
// included, stay as they are, and every line reads back as exactly the text it was given.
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
        {"UTF-8 beyond the line breaks", "\xD0\x96\xC2\xA0\xE2\x80\xA6\xF0\x9F\x98\x80", "\xD0\x96\xC2\xA0\xE2\x80\xA6\xF0\x9F\x98\x80"},
        {"next line U+0085", "a\xC2\x85" "b", "a\\xC2\\x85b"},
        {"line separator U+2028", "a\xE2\x80\xA8" "b", "a\\xE2\\x80\\xA8b"},
        {"paragraph separator U+2029", "a\xE2\x80\xA9", "a\\xE2\\x80\\xA9"},
        {"a lead byte at the end", "a\xC2", "a\xC2"},
        {"two lead bytes at the end", "a\xE2\x80", "a\xE2\x80"},
        {"text that reads as an escape", "\\x0A", "\\x5Cx0A"},
        {"in lower case", "C:\\x0a\\xff", "C:\\x5Cx0a\\x5Cxff"},
        {"a backslash before it", "\\\\x41", "\\\\x5Cx41"},
        {"a path through x64", "C:\\x64\\bin", "C:\\x5Cx64\\bin"},
        {"a backslash and x, no escape", "C:\\x\\xml\\x1\\xG0\\", "C:\\x\\xml\\x1\\xG0\\"},
        {"a backslash before a line break", "a\\\n", "a\\\\x0A"},
        {"a line break after \\x and one digit", "\\x0\n", "\\x0\\x0A"},
        {"a forged line", "x\n2026-12-22T09:14:03.517 started: C:\\evil.exe\n.qxb",
         "x\\x0A2026-12-22T09:14:03.517 started: C:\\evil.exe\\x0A.qxb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        LogLine("data file: %s, %d", c.text.c_str(), 7);
        LogFailure("copy", c.text.c_str(), ERROR_ACCESS_DENIED);
        LogEntryFailure("copy", c.text.c_str(), ERROR_ACCESS_DENIED);
        LogRefusal("remove", c.text.c_str(), c.text.c_str());
        std::string failed = "copy failed: " + c.logged + ": error 5: " + strerror(5);
        EXPECT_EQ(TheStandIns().log, std::vector<std::string>({"data file: " + c.logged + ", 7", failed, failed,
                                                               "remove failed: " + c.logged + ": " + c.logged}))
            << c.pszName;
        EXPECT_EQ(ReadBack(c.logged), c.text) << c.pszName;
    }
}

// A run writes its first 1,000 failed entries and counts the rest; the count stands before
// the next line of another kind, each time, and the lines that are not failed entries are
// all written. The next run starts afresh.
TEST(RunLog, WritesTheFirstThousandFailedEntriesOfARunAndCountsTheRest) {
    ResetStandIns();
    std::vector<std::string> expected{"attempt 1"};
    LogLine("attempt 1");
    for (int i = 1; i <= 1500; i++) {
        std::string path = "C:\\ORVEX\\f" + std::to_string(i);
        if (i % 2) {
            LogEntryFailure("copy", path.c_str(), ERROR_ACCESS_DENIED);
            if (i <= 1000) expected.push_back("copy failed: " + path + ": error 5: " + strerror(5));
        } else {
            LogRefusal("copy", path.c_str(), "a link or reparse point");
            if (i <= 1000) expected.push_back("copy failed: " + path + ": a link or reparse point");
        }
    }
    const char kLeftOut[] = " more failed entries not logged (a run logs 1,000, or 1 MiB, of them at most)";
    LogFailure("read free space", "C:\\ORVEX", ERROR_ACCESS_DENIED);
    LogLine("attempt 1: failed");
    LogEntryFailure("remove", "C:\\ORVEX\\update", ERROR_ACCESS_DENIED);
    LogAnswer("try again?", IDNO);
    LogAnswer("try again?", IDYES);
    for (int i = 0; i < 1234; i++) LogRefusal("copy", "C:\\ORVEX\\again", "a link or reparse point");
    LogEnd();
    expected.insert(expected.end(), {std::string("500") + kLeftOut,
                                     "read free space failed: C:\\ORVEX: error 5: " + std::string(strerror(5)),
                                     "attempt 1: failed", std::string("1") + kLeftOut, "try again? No",
                                     "try again? Yes", std::string("1,234") + kLeftOut, "end"});
    EXPECT_EQ(TheStandIns().log, expected);

    TheStandIns().log.clear();
    LogEntryFailure("copy", "C:\\ORVEX\\next", ERROR_ACCESS_DENIED);
    EXPECT_EQ(TheStandIns().log, std::vector<std::string>{"copy failed: C:\\ORVEX\\next: error 5: " + std::string(strerror(5))});
}

// Long paths reach the limit of 1 MiB before the thousandth entry: ten of 100,000 bytes fit,
// the eleventh does not, and no shorter one after it is written either.
TEST(RunLog, WritesOneMiBOfFailedEntriesAtMost) {
    ResetStandIns();
    std::string path(100000, 'p');
    for (int i = 0; i < 12; i++) LogRefusal("copy", path.c_str(), "a link or reparse point");
    LogRefusal("copy", "C:\\short", "a link or reparse point");
    LogLine("attempt 1: failed");
    std::vector<std::string> expected(10, "copy failed: " + path + ": a link or reparse point");
    expected.insert(expected.end(), {"3 more failed entries not logged (a run logs 1,000, or 1 MiB, of them at most)",
                                     "attempt 1: failed"});
    EXPECT_EQ(TheStandIns().log, expected);
    size_t cb = 0;
    for (const std::string& line : TheStandIns().log) cb += line.size();
    EXPECT_LE(cb, 1024u * 1024u + 200u);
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
