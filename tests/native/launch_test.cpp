// The shell launcher and the launch flow against the stand-ins for the registry, the shell,
// process creation and message boxes. File searches are real: the flow runs in a temp folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CFileFind.h"
#include "LaunchFlow.h"
#include "ShellLauncher.h"
#include "StandIns.h"
#include "TempDir.h"

namespace {
using Calls = std::vector<std::string>;

const char kUrl[] = "https://www.orvex.example/download/orvex_setup.exe";

class ShellLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ResetStandIns(); }
    StandIns& S() { return TheStandIns(); }

    // Registers a .htm class whose open command is sTemplate.
    void RegisterBrowser(const std::string& sTemplate, const std::string& sClass = "htmlfile") {
        SetRegString("HKCR\\.htm", "", sClass);
        SetRegString("HKCR\\" + sClass + "\\shell\\open\\command", "", sTemplate);
    }

    CShellLauncher m_launcher;
};

// ---- RunCommandLine ----

TEST_F(ShellLauncherTest, RunCommandLineStartsTheLineAsGivenAndReturnsTheId) {
    const char szLine[] = "C:\\Program Files\\ORVEX\\bin\\orvex.exe -x";
    DWORD dwFirst = RunCommandLine(szLine);
    EXPECT_NE(dwFirst, 0u);
    EXPECT_EQ(S().calls, Calls({std::string("run:") + szLine}));  // no "unexpected-arguments": a plain call
    DWORD dwSecond = RunCommandLine(szLine);
    EXPECT_NE(dwSecond, 0u);
    EXPECT_NE(dwSecond, dwFirst) << "every call starts a process of its own";
}

TEST_F(ShellLauncherTest, RunCommandLineGivesZeroWhenNoProcessIsCreated) {
    S().createProcess = [](const char*) { return false; };
    EXPECT_EQ(RunCommandLine("missing.exe"), 0u);
    EXPECT_EQ(S().processes, Calls({"missing.exe"}));
}

// The system may write into the line it is given; the caller's string is never that line.
TEST_F(ShellLauncherTest, RunCommandLineHandsTheSystemACopy) {
    for (size_t nLength : {10u, 400u}) {
        ResetStandIns();
        std::string line(nLength, 'q');
        const char* pszSeen = nullptr;
        S().createProcess = [&](const char* psz) {
            pszSeen = psz;
            const_cast<char*>(psz)[0] = 'Z';
            return true;
        };
        EXPECT_NE(RunCommandLine(line.c_str()), 0u);
        EXPECT_NE(pszSeen, line.c_str());
        EXPECT_EQ(line, std::string(nLength, 'q'));
    }
}

// Up to 259 characters fit the fixed buffer; longer lines take a heap copy up to the
// system's limit of 32767 characters with the terminator. Beyond it nothing is tried.
TEST_F(ShellLauncherTest, RunCommandLinePassesLongLinesUpToTheSystemLimit) {
    struct Case {
        size_t nLength;
        bool bStarted;
    } cases[] = {{259, true}, {260, true}, {300, true}, {32766, true}, {32767, false}, {100000, false}};
    for (const Case& c : cases) {
        ResetStandIns();
        std::string line = "a.exe " + std::string(c.nLength - 6, 'x');
        DWORD dwId = RunCommandLine(line.c_str());
        EXPECT_EQ(dwId != 0, c.bStarted) << c.nLength;
        EXPECT_EQ(S().processes, c.bStarted ? Calls({line}) : Calls()) << c.nLength;
    }
}

TEST_F(ShellLauncherTest, RunCommandLineOfNullStartsNothing) {
    EXPECT_EQ(RunCommandLine(nullptr), 0u);
    EXPECT_TRUE(S().calls.empty());
}

// ---- ReadDefaultValue ----

TEST_F(ShellLauncherTest, ReadDefaultValueReads259CharactersAndRefuses260) {
    struct Case {
        size_t nLength;
        LONG lExpected;
    } cases[] = {{0, ERROR_SUCCESS}, {259, ERROR_SUCCESS}, {260, ERROR_MORE_DATA}, {1000, ERROR_MORE_DATA}};
    for (const Case& c : cases) {
        ResetStandIns();
        std::string value(c.nLength, 'v');
        SetRegString("HKCU\\Software\\Scratch", "", value);
        char szOut[260];
        memset(szOut, '#', sizeof szOut);
        EXPECT_EQ(m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, "Software\\Scratch", szOut), c.lExpected) << c.nLength;
        if (c.lExpected == ERROR_SUCCESS)
            EXPECT_EQ(std::string(szOut), value);
        else
            EXPECT_EQ(szOut[0], '#') << "a failed read leaves the output alone";
        EXPECT_EQ(S().nOpenKeys, 0) << c.nLength;
        EXPECT_EQ(S().keyAccess, std::vector<DWORD>({KEY_QUERY_VALUE}));
    }
}

TEST_F(ShellLauncherTest, ReadDefaultValueReportsAMissingKey) {
    char szOut[260] = "untouched";
    EXPECT_EQ(m_launcher.ReadDefaultValue(HKEY_CLASSES_ROOT, ".htm", szOut), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(szOut, "untouched");
    EXPECT_EQ(S().nOpenKeys, 0);
}

// The key's own default value, not one of its named values.
TEST_F(ShellLauncherTest, ReadDefaultValueIgnoresNamedValues) {
    SetRegString("HKCR\\.htm", "", "htmlfile");
    SetRegString("HKCR\\.htm", "Content Type", "text/html");
    char szOut[260];
    ASSERT_EQ(m_launcher.ReadDefaultValue(HKEY_CLASSES_ROOT, ".htm", szOut), ERROR_SUCCESS);
    EXPECT_STREQ(szOut, "htmlfile");
}

// The subkey path may be the output buffer: OpenUrl reads a key path and its value in one buffer.
TEST_F(ShellLauncherTest, ReadDefaultValueIntoItsOwnSubkeyBuffer) {
    std::string value(259, 'w');
    SetRegString("HKCR\\htmlfile\\shell\\open\\command", "", value);
    char szBuffer[520] = "htmlfile\\shell\\open\\command";
    ASSERT_EQ(m_launcher.ReadDefaultValue(HKEY_CLASSES_ROOT, szBuffer, szBuffer), ERROR_SUCCESS);
    EXPECT_EQ(std::string(szBuffer), value);
    EXPECT_EQ(S().calls, Calls({"reg-open:HKCR\\htmlfile\\shell\\open\\command"}));
}

// ---- OpenDocument ----

struct DocumentCase {
    const char* pszName;
    BOOL bCheck;
    uintptr_t nFind;   // FindExecutableA's answer
    uintptr_t nShell;  // ShellExecuteA's answer
    BOOL bExpected;
    Calls calls;
};

TEST_F(ShellLauncherTest, OpenDocumentChecksTheAssociationFirstWhenAsked) {
    const uintptr_t kNegative = (uintptr_t)-1;  // above 32 when compared unsigned
    DocumentCase cases[] = {
        {"no association", TRUE, 31, 42, FALSE, {"find:a.qxb|"}},
        {"32 is failure", TRUE, 32, 42, FALSE, {"find:a.qxb|"}},
        {"33 is success", TRUE, 33, 33, TRUE, {"find:a.qxb|", "shell:open:a.qxb"}},
        {"unsigned", TRUE, kNegative, kNegative, TRUE, {"find:a.qxb|", "shell:open:a.qxb"}},
        {"shell fails", TRUE, 42, 32, FALSE, {"find:a.qxb|", "shell:open:a.qxb"}},
        {"unchecked", FALSE, 2, 42, TRUE, {"shell:open:a.qxb"}},
        {"unchecked fails", FALSE, 42, 2, FALSE, {"shell:open:a.qxb"}},
    };
    for (const DocumentCase& c : cases) {
        ResetStandIns();
        S().findExecutable = [&](const char*) { return c.nFind; };
        S().shellExecute = [&](const char*) { return c.nShell; };
        EXPECT_EQ(m_launcher.OpenDocument("a.qxb", c.bCheck), c.bExpected) << c.pszName;
        // The stand-in marks a call with an owner, parameters, a directory or another show state.
        EXPECT_EQ(S().calls, c.calls) << c.pszName;
    }
}

TEST_F(ShellLauncherTest, OpenDocumentOfNullOpensTheEmptyTarget) {
    std::vector<std::string> seen;
    S().findExecutable = [&](const char* psz) { seen.push_back(psz); return (uintptr_t)42; };
    S().shellExecute = [&](const char* psz) { seen.push_back(psz); return (uintptr_t)42; };
    EXPECT_TRUE(m_launcher.OpenDocument(nullptr, TRUE));
    EXPECT_EQ(seen, Calls({"", ""}));
    EXPECT_EQ(S().calls, Calls({"find:|", "shell:open:"}));
    EXPECT_STREQ(m_launcher.m_strDefault, "");
}

// ---- OpenUrl ----

struct TemplateCase {
    const char* pszTemplate;
    const char* pszCommand;  // the URL is added to it
};

TEST_F(ShellLauncherTest, OpenUrlCutsTheTemplateAtItsPlaceholder) {
    TemplateCase cases[] = {
        // quoted placeholder: the space before it stays, what follows it goes
        {"\"C:\\Program Files\\Web\\web.exe\" -nohome \"%1\" -tail", "\"C:\\Program Files\\Web\\web.exe\" -nohome  "},
        // bare placeholder
        {"C:\\web.exe %1 -tail", "C:\\web.exe  "},
        // the quoted form is searched first, in the whole template
        {"C:\\web.exe -a %1 \"%1\" -b", "C:\\web.exe -a %1  "},
        // a placeholder inside an argument is found as the bare form
        {"C:\\web.exe \"-url=%1\"", "C:\\web.exe \"-url= "},
        // no other form is recognised
        {"C:\\web.exe %L", "C:\\web.exe %L "},
        {"C:\\web.exe \"%l\"", "C:\\web.exe \"%l\" "},
        {"C:\\web.exe", "C:\\web.exe "},
        {"", " "},
        {"\"%1\"", " "},
    };
    for (const TemplateCase& c : cases) {
        ResetStandIns();
        RegisterBrowser(c.pszTemplate);
        EXPECT_TRUE(m_launcher.OpenUrl(kUrl)) << c.pszTemplate;
        EXPECT_EQ(S().calls, Calls({"reg-open:HKCR\\.htm", "reg-open:HKCR\\htmlfile\\shell\\open\\command",
                                    std::string("run:") + c.pszCommand + kUrl}))
            << c.pszTemplate;
        EXPECT_EQ(S().keyAccess, std::vector<DWORD>({KEY_QUERY_VALUE, KEY_QUERY_VALUE}));
        EXPECT_EQ(S().nOpenKeys, 0);
    }
}

TEST_F(ShellLauncherTest, OpenUrlOfNullAppendsTheEmptyTarget) {
    RegisterBrowser("web.exe \"%1\"");
    EXPECT_TRUE(m_launcher.OpenUrl(nullptr));
    EXPECT_EQ(S().processes, Calls({"web.exe  "}));
}

TEST_F(ShellLauncherTest, OpenUrlIsFalseWhenTheProcessCannotBeCreated) {
    RegisterBrowser("web.exe %1");
    S().createProcess = [](const char*) { return false; };
    EXPECT_FALSE(m_launcher.OpenUrl(kUrl));
    EXPECT_EQ(S().processes.size(), 1u);
}

TEST_F(ShellLauncherTest, OpenUrlStartsNothingWhenALookupFails) {
    struct Case {
        const char* pszName;
        void (*seed)();
    } cases[] = {
        {"no .htm key", [] {}},
        {"no command key", [] { SetRegString("HKCR\\.htm", "", "htmlfile"); }},
        {"class without a command",
         [] {
             SetRegString("HKCR\\.htm", "", "htmlfile");
             SetRegString("HKCR\\htmlfile\\shell\\open", "", "");
         }},
        {"class name of 260 characters",
         [] {
             std::string sClass(260, 'c');
             SetRegString("HKCR\\.htm", "", sClass);
             SetRegString("HKCR\\" + sClass + "\\shell\\open\\command", "", "web.exe");
         }},
        {"template of 260 characters",
         [] {
             SetRegString("HKCR\\.htm", "", "htmlfile");
             SetRegString("HKCR\\htmlfile\\shell\\open\\command", "", std::string(260, 't'));
         }},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        c.seed();
        EXPECT_FALSE(m_launcher.OpenUrl(kUrl)) << c.pszName;
        EXPECT_TRUE(S().processes.empty()) << c.pszName;
        EXPECT_EQ(S().nOpenKeys, 0) << c.pszName;
    }
}

// The longest class name and the longest template both fit; the key path is then 278 characters.
TEST_F(ShellLauncherTest, OpenUrlTakesAClassAndATemplateOf259Characters) {
    std::string sClass(259, 'c');
    std::string sTemplate = std::string(255, 't') + " %1 ";
    RegisterBrowser(sTemplate, sClass);
    EXPECT_TRUE(m_launcher.OpenUrl(kUrl));
    EXPECT_EQ(S().processes, Calls({std::string(255, 't') + "  " + kUrl}));
}

// The composing buffer holds 519 characters: the cut template, the space and the URL.
TEST_F(ShellLauncherTest, OpenUrlRefusesAUrlThatDoesNotFitItsBuffer) {
    const std::string sLong(259, 't');
    const std::string sTail = "web.exe \"%1\" " + std::string(240, 'y');  // cut to "web.exe "
    struct Case {
        std::string sTemplate;
        std::string sCut;
        size_t nUrl;
        bool bStarted;
    } cases[] = {
        {sLong, sLong, 259, true},   {sLong, sLong, 260, false},
        {sTail, "web.exe ", 510, true}, {sTail, "web.exe ", 511, false},
        {"", "", 518, true},         {"", "", 519, false},
        {"web.exe", "web.exe", 100000, false},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        RegisterBrowser(c.sTemplate);
        std::string url = "http://h/" + std::string(c.nUrl - 9, 'u');
        EXPECT_EQ(m_launcher.OpenUrl(url.c_str()), c.bStarted) << c.sTemplate.size() << "+" << c.nUrl;
        EXPECT_EQ(S().processes, c.bStarted ? Calls({c.sCut + " " + url}) : Calls())
            << c.sTemplate.size() << "+" << c.nUrl;
        EXPECT_EQ(S().nOpenKeys, 0);
    }
}

// ---- LaunchDataFile ----

const char kMissingText[] =
    "This program requires an accompanying .qxb or .qxs data file to reside in the same directory.";
const char kInstallText[] =
    "This program requires the ORVEX software to be installed on your machine.  "
    "Would you like to download and install it now?";
const char kInstallCaption[] = "Download/Install ORVEX";
const HWND kOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));

// Makes a fresh temp folder with the given entries (a folder when the name ends in '/')
// the current folder for the life of the object.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::vector<std::string>& entries) {
        for (const std::string& e : entries)
            if (e.back() == '/')
                m_dir.MakeFolder(e.substr(0, e.size() - 1));
            else
                m_dir.WriteFile(e, "data");
        m_bOk = getcwd(m_szOld, sizeof m_szOld) && chdir(m_dir.Path().c_str()) == 0;
    }
    ~CurrentFolder() {
        if (m_bOk) {
            EXPECT_EQ(chdir(m_szOld), 0);
        }
    }
    bool Ok() const { return m_bOk; }
    const std::string& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    char m_szOld[PATH_MAX];
    bool m_bOk = false;
};

// The shell's answer for a data file: 42 for the associated names (all when the list is empty).
std::function<uintptr_t(const char*)> Association(std::vector<std::string> names = {}) {
    return [names](const char* psz) -> uintptr_t {
        for (const std::string& n : names)
            if (n == psz) return 42;
        return names.empty() ? 42 : 31;
    };
}

class LaunchFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        m_owner.m_hWnd = kOwner;
    }
    StandIns& S() { return TheStandIns(); }

    // The flow's calls, run in a folder holding the given entries.
    Calls Run(const std::vector<std::string>& entries) {
        CurrentFolder folder(entries);
        EXPECT_TRUE(folder.Ok());
        LaunchDataFile(&m_owner);
        char szCwd[PATH_MAX];
        EXPECT_EQ(std::string(getcwd(szCwd, sizeof szCwd)), folder.Path()) << "the flow never changes folder";
        return S().calls;
    }

    CWnd m_owner;
};

TEST_F(LaunchFlowTest, OpensTheDataFileByItsBareName) {
    struct Case {
        std::vector<std::string> entries;
        std::string opened;
    } cases[] = {
        {{"a.qxb"}, "a.qxb"},
        {{"x.qxs"}, "x.qxs"},
        {{"a.qxb", "b.qxs"}, "a.qxb"},
        {{"z.qxs", "b.QXB"}, "b.QXB"},  // the system's matching ignores case
        {{"x.qxb/"}, "x.qxb"},          // a folder that matches counts like a file
        {{"readme.txt", "x.qxs.bak", "qxb", "y.qxs"}, "y.qxs"},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        S().findExecutable = S().shellExecute = Association();
        EXPECT_EQ(Run(c.entries), Calls({"find:" + c.opened + "|", "shell:open:" + c.opened})) << c.opened;
        EXPECT_TRUE(S().boxes.empty());
    }
}

// The .qxs file is never considered once a .qxb file is there, even when only it could be opened.
TEST_F(LaunchFlowTest, ADataFileOfTheFirstPatternWinsEvenWhenItCannotBeOpened) {
    S().findExecutable = S().shellExecute = Association({"b.qxs"});
    EXPECT_EQ(Run({"a.qxb", "b.qxs"}), Calls({"find:a.qxb|", "box:Download/Install ORVEX"}));
}

// Among several matches the first that the directory search reports is opened, and only it.
TEST_F(LaunchFlowTest, OpensOnlyTheFirstMatchOfSeveral) {
    CurrentFolder folder({"c.qxb", "a.qxb", "b.qxb", "d.qxs"});
    ASSERT_TRUE(folder.Ok());
    std::string first;
    {
        CFileFind find;
        ASSERT_TRUE(find.FindFile("*.qxb", 0));
        find.FindNextFileA();
        first = (const char*)find.GetFileName();
    }
    S().findExecutable = S().shellExecute = Association();
    LaunchDataFile(&m_owner);
    EXPECT_EQ(S().calls, Calls({"find:" + first + "|", "shell:open:" + first}));
}

TEST_F(LaunchFlowTest, WithoutADataFileShowsTheMissingFileBoxAlone) {
    SetRegString("HKCR\\.htm", "", "htmlfile");
    SetRegString("HKCR\\htmlfile\\shell\\open\\command", "", "web.exe \"%1\"");
    S().answers = {IDYES};  // whatever the box returns, no download is offered
    EXPECT_EQ(Run({"readme.txt", "qxb", "a.qxb.old", "sub.qxt/"}), Calls({"box:Error"}));
    ASSERT_EQ(S().boxes.size(), 1u);
    EXPECT_EQ(S().boxes[0].hwndOwner, kOwner);
    EXPECT_EQ(S().boxes[0].text, kMissingText);
    EXPECT_EQ(S().boxes[0].caption, "Error");
    EXPECT_EQ(S().boxes[0].nType, (UINT)(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(S().boxes[0].nType, 0x30u);
}

// A file that cannot be opened means ORVEX is missing: only Yes opens the download address.
TEST_F(LaunchFlowTest, AnUnopenableFileAsksToInstallAndOnlyYesDownloads) {
    const std::string run = std::string("run:web.exe  ") + EXPECTED_DOWNLOAD_URL;
    const Calls asked = {"find:a.qxb|", "box:Download/Install ORVEX"};
    const Calls lookup = {"reg-open:HKCR\\.htm", "reg-open:HKCR\\htmlfile\\shell\\open\\command"};
    struct Case {
        const char* pszName;
        uintptr_t nFind, nShell;
        int nAnswer;
        bool bBrowser;
        Calls after;  // the calls after the question
    } cases[] = {
        {"no", 31, 42, IDNO, true, {}},
        {"no box", 31, 42, 0, true, {}},
        {"ok", 31, 42, IDOK, true, {}},
        {"yes", 31, 42, IDYES, true, {lookup[0], lookup[1], run}},
        {"yes without a browser", 31, 42, IDYES, false, {lookup[0]}},
        {"the shell fails", 42, 2, IDYES, true, {lookup[0], lookup[1], run}},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        if (c.bBrowser) {
            SetRegString("HKCR\\.htm", "", "htmlfile");
            SetRegString("HKCR\\htmlfile\\shell\\open\\command", "", "web.exe \"%1\"");
        }
        S().findExecutable = [&](const char*) { return c.nFind; };
        S().shellExecute = [&](const char*) { return c.nShell; };
        S().answers = {c.nAnswer};
        Calls expected = asked;
        if (c.nShell <= 32) expected.insert(expected.begin() + 1, "shell:open:a.qxb");
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(Run({"a.qxb"}), expected) << c.pszName;
        ASSERT_EQ(S().boxes.size(), 1u) << c.pszName;
        EXPECT_EQ(S().boxes[0].hwndOwner, kOwner);
        EXPECT_EQ(S().boxes[0].text, kInstallText);
        EXPECT_EQ(S().boxes[0].caption, kInstallCaption);
        EXPECT_EQ(S().boxes[0].nType, 0x24u);
        EXPECT_EQ(S().nOpenKeys, 0);
    }
}
}  // namespace
