#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StandIns.h"

namespace {
struct Parsed {
    int nCount;
    std::vector<std::string> tokens;
};

Parsed Parse(const std::string& line) {
    ResetStandIns();
    TheStandIns().pszCommandLine = line.c_str();
    char** ppszArgv = nullptr;
    Parsed r{ParseCommandLine(&ppszArgv), {}};
    for (int i = 0; i < r.nCount; i++) r.tokens.push_back(ppszArgv[i]);
    return r;
}

struct Example {
    const char* pszLine;
    std::vector<std::string> tokens;
};

const Example kExamples[] = {
    {R"("C:\Games\launcher.exe" -install "C:\a b")", {R"(C:\Games\launcher.exe)", "-install", R"(C:\a b)"}},
    {R"(prog -install "C:\x")", {"prog", "-install", R"(C:\x)"}},
    // UTF-8: no byte of a multi-byte sequence is a blank or a quote.
    {R"(прог -install "C:\Программы ORVEX\обновление 😀")", {"прог", "-install", R"(C:\Программы ORVEX\обновление 😀)"}},
    {"\"日本語\" \xc2\xa0x", {"日本語", "\xc2\xa0x"}},  // a no-break space is no blank
    {R"(prog "-install" C:\x)", {"prog", "-install", R"(C:\x)"}},
    {R"(prog -install C:\x)", {"prog", R"(-install C:\x)"}},
    {R"(prog   -install    "C:\x")", {"prog", "-install", R"(C:\x)"}},
    {R"("C:\Program Files\x.exe" -install "C:\t\stage\" extra)",
     {R"(C:\Program Files\x.exe)", "-install", R"(C:\t\stage\)", "extra"}},
    {R"(C:\Program Files\x.exe -install "C:\x")", {R"(C:\Program)", R"(Files\x.exe -install)", R"(C:\x)"}},
    {R"( "my prog" x)", {"my", "prog", "x"}},
    {R"(prog a"x y"z)", {"prog", "a", "x y", "z"}},
    {R"(prog "" "x")", {"prog", "x"}},
    {"\"prog\" abc   ", {"prog", "abc   "}},
    {R"("prog x)", {"prog x"}},
    {"\"C:\\Program Files\\x.exe\" ", {R"(C:\Program Files\x.exe)"}},
    {"prog\t-install\t\"C:\\x\"", {"prog\t-install\t", R"(C:\x)"}},
    {"", {}},
    {" \"\" \"  \" ", {}},
    {"prog \"  a  \" b", {"prog", "a", "b"}},
};

// Back to the state of a new process: both blocks null, both capacities 0.
void FreshTokenizer() {
    free(g_pszCmdLineCopy);
    free(g_ppszArgv);
    g_pszCmdLineCopy = nullptr;
    g_ppszArgv = nullptr;
    g_nCmdLineCopyCapacity = g_nArgvCapacity = 0;
}

TEST(ParseCommandLine, WorkedExamples) {
    for (const Example& e : kExamples) {
        std::string line = e.pszLine;
        Parsed r = Parse(line);
        EXPECT_EQ(r.nCount, (int)e.tokens.size()) << "line: [" << e.pszLine << "]";
        EXPECT_EQ(r.tokens, e.tokens) << "line: [" << e.pszLine << "]";
        EXPECT_EQ(line, e.pszLine) << "the system's string must stay as it was";
        EXPECT_GE(g_nCmdLineCopyCapacity, (int)line.size() + 1);
    }
}

TEST(ParseCommandLine, TokensAreCutInPlaceOfTheCopy) {
    std::string line = R"(prog -install "C:\x")";
    Parse(line);
    char** ppszArgv = g_ppszArgv;
    EXPECT_EQ(ppszArgv[0], g_pszCmdLineCopy);
    EXPECT_EQ(ppszArgv[1], g_pszCmdLineCopy + 5);
    EXPECT_EQ(ppszArgv[2], g_pszCmdLineCopy + 15);
    EXPECT_EQ(0, memcmp(g_pszCmdLineCopy, "prog\0-install\0\0C:\\x\0", 21));
}

TEST(ParseCommandLine, CopyGrowsToExactlyTheLineAndNeverShrinks) {
    FreshTokenizer();
    std::string shorter(40, 'a'), longer(100, 'b');
    Parse(longer);
    EXPECT_EQ(g_nCmdLineCopyCapacity, 101);
    Parse(shorter);
    EXPECT_EQ(g_nCmdLineCopyCapacity, 101);
    std::string same(100, 'c');
    Parse(same);
    EXPECT_EQ(g_nCmdLineCopyCapacity, 101);
    std::string more(300, 'd');
    Parse(more);
    EXPECT_EQ(g_nCmdLineCopyCapacity, 301);
}

TEST(ParseCommandLine, TokenArrayGrowsByTenFromAFreshStart) {
    const struct {
        int nTokens, nCapacity;
    } kCases[] = {{1, 10}, {10, 10}, {11, 20}, {12, 20}, {20, 20}, {21, 30}};
    for (auto c : kCases) {
        FreshTokenizer();
        std::string line = "prog";
        for (int t = 1; t < c.nTokens; t++) line += " \"t" + std::to_string(t) + "\"";
        Parsed r = Parse(line);
        ASSERT_EQ(r.nCount, c.nTokens);
        EXPECT_EQ(g_nArgvCapacity, c.nCapacity) << c.nTokens << " tokens";
        EXPECT_EQ(g_nCmdLineCopyCapacity, (int)line.size() + 1);
        EXPECT_EQ(r.tokens.back(), c.nTokens == 1 ? std::string("prog") : "t" + std::to_string(c.nTokens - 1));
    }
}

TEST(ParseCommandLine, NoTokenAllocatesNoArray) {
    FreshTokenizer();
    Parse(" \"\" ");
    EXPECT_EQ(g_ppszArgv, nullptr);
    EXPECT_EQ(g_nArgvCapacity, 0);
    EXPECT_EQ(g_nCmdLineCopyCapacity, 5);
}

TEST(ParseCommandLine, NullCommandLineLeavesTheCallersVariable) {
    ResetStandIns();
    char* sentinel[1] = {nullptr};
    char** ppszArgv = sentinel;
    EXPECT_EQ(ParseCommandLine(&ppszArgv), 0);
    EXPECT_EQ(ppszArgv, sentinel);
}

TEST(ParseCommandLine, EmptyLineStillHandsBackTheArray) {
    Parse("prog");  // makes sure the array exists
    char* sentinel[1] = {nullptr};
    char** ppszArgv = sentinel;
    std::string line = "  ";
    TheStandIns().pszCommandLine = line.c_str();
    EXPECT_EQ(ParseCommandLine(&ppszArgv), 0);
    EXPECT_EQ(ppszArgv, g_ppszArgv);
}
}  // namespace
