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
#include "Texts.h"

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

// The limit counts characters, not bytes: a line in Cyrillic takes two bytes a character.
TEST_F(ShellLauncherTest, RunCommandLineCountsTheLimitInCharacters) {
    struct Case {
        size_t nChars;
        bool bStarted;
    } cases[] = {{300, true}, {20000, true}, {32766, true}, {32767, false}};
    for (const Case& c : cases) {
        ResetStandIns();
        std::string line = "a.exe ";
        while (line.size() < 6 + 2 * (c.nChars - 6)) line += "\xD0\x96";  // Ж
        EXPECT_EQ(RunCommandLine(line.c_str()) != 0, c.bStarted) << c.nChars;
        EXPECT_EQ(S().processes, c.bStarted ? Calls({line}) : Calls()) << c.nChars;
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
    } cases[] = {{0, ERROR_SUCCESS},     {259, ERROR_SUCCESS},
                 {260, ERROR_MORE_DATA}, {1000, ERROR_MORE_DATA},
                 // Around the read's buffer of 780 bytes: 779 characters and the terminator fill it.
                 {778, ERROR_MORE_DATA}, {779, ERROR_MORE_DATA}, {780, ERROR_MORE_DATA}};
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

// The limit is 259 characters in any script: Cyrillic takes two bytes, an emoji four bytes and
// two UTF-16 units.
TEST_F(ShellLauncherTest, ReadDefaultValueReads259CharactersInAnyScript) {
    const std::string kCyrillic = "\xD0\x96", kEmoji = "\xF0\x9F\x98\x80";
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++) out += s;
        return out;
    };
    struct Case {
        const char* pszName;
        std::string value;
        LONG lExpected;
    } cases[] = {
        {"200 Cyrillic", times(kCyrillic, 200), ERROR_SUCCESS},
        {"259 Cyrillic", times(kCyrillic, 259), ERROR_SUCCESS},
        {"260 Cyrillic", times(kCyrillic, 260), ERROR_MORE_DATA},
        {"129 emoji and a letter", times(kEmoji, 129) + "x", ERROR_SUCCESS},
        {"130 emoji", times(kEmoji, 130), ERROR_MORE_DATA},
        {"390 Cyrillic", times(kCyrillic, 390), ERROR_MORE_DATA},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        SetRegString("HKCU\\Software\\Scratch", "", c.value);
        char szOut[3 * MAX_PATH];
        memset(szOut, '#', sizeof szOut);
        EXPECT_EQ(m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, "Software\\Scratch", szOut), c.lExpected) << c.pszName;
        if (c.lExpected == ERROR_SUCCESS)
            EXPECT_EQ(std::string(szOut), c.value) << c.pszName;
        else
            EXPECT_EQ(szOut[0], '#') << c.pszName;
        EXPECT_EQ(S().nOpenKeys, 0) << c.pszName;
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

// FindExecutableA writes MAX_PATH bytes at most: a longer program path comes back cut, without
// its terminator. The log names the program whole, or says that it did not fit.
TEST_F(ShellLauncherTest, OpenDocumentLogsTheProgramWholeOrSaysThatItDidNotFit) {
    const std::string kFit = "a program whose path did not fit";
    struct Case {
        const char* pszName;
        std::string program;
        bool bWhole;
    } cases[] = {
        {"258 bytes", "C:\\" + std::string(251, 'p') + ".exe", true},
        {"259 bytes", "C:\\" + std::string(252, 'p') + ".exe", false},  // may be a cut answer
        {"260 bytes", "C:\\" + std::string(253, 'p') + ".exe", false},
        {"359 bytes", "C:\\" + std::string(352, 'p') + ".exe", false},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        S().program = c.program;
        S().findExecutable = S().shellExecute = [](const char*) { return (uintptr_t)42; };
        EXPECT_TRUE(m_launcher.OpenDocument("C:\\run\\a.qxb", TRUE)) << c.pszName;
        EXPECT_EQ(S().log, Calls({"FindExecutableA C:\\run\\a.qxb: 42, " + (c.bWhole ? c.program : kFit),
                                  "ShellExecuteExW open C:\\run\\a.qxb: 42"}))
            << c.pszName;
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

// The composing buffer holds 1559 bytes: the cut template, the space and the URL. A template
// of 259 characters in any script, and a URL of as many, always fit.
TEST_F(ShellLauncherTest, OpenUrlRefusesAUrlThatDoesNotFitItsBuffer) {
    const std::string sLong(259, 't');
    std::string sCyrillic;
    for (int i = 0; i < 259; i++) sCyrillic += "\xD0\x96";  // 518 bytes
    const std::string sTail = "web.exe \"%1\" " + std::string(240, 'y');  // cut to "web.exe "
    struct Case {
        std::string sTemplate;
        std::string sCut;
        size_t nUrl;
        bool bStarted;
    } cases[] = {
        {sLong, sLong, 1299, true},          {sLong, sLong, 1300, false},
        {sCyrillic, sCyrillic, 1040, true},  {sCyrillic, sCyrillic, 1041, false},
        {sTail, "web.exe ", 1550, true},     {sTail, "web.exe ", 1551, false},
        {"", "", 1558, true},                {"", "", 1559, false},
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

// A browser under a path of 200 characters, mostly Cyrillic, more than 259 bytes in UTF-8.
TEST_F(ShellLauncherTest, OpenUrlStartsABrowserUnderALongPathInAnyScript) {
    std::string program = "C:\\";
    for (int i = 0; i < 190; i++) program += "\xD0\x96";
    program += "\\web.exe";  // 3 + 190 + 8 = 201 characters, 391 bytes
    RegisterBrowser("\"" + program + "\" \"%1\"", "\xD0\x9A\xD0\xBB\xD0\xB0\xD1\x81\xD1\x81");  // Класс
    EXPECT_TRUE(m_launcher.OpenUrl(kUrl));
    EXPECT_EQ(S().processes, Calls({"\"" + program + "\"  " + kUrl}));
}

// ---- LaunchDataFile ----

const char kMissingText[] = TEXT_MISSING_DATA_FILE;
const char kInstallText[] = TEXT_INSTALL_QUESTION;
const char kInstallCaption[] = TEXT_CAPTION_INSTALL;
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
        std::string path = psz;
        for (const std::string& n : names)
            if (path.size() > n.size() && path.compare(path.size() - n.size() - 1, std::string::npos, "/" + n) == 0)
                return 42;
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
        m_folder = folder.Path();
        LaunchDataFile(&m_owner);
        char szCwd[PATH_MAX];
        EXPECT_EQ(std::string(getcwd(szCwd, sizeof szCwd)), folder.Path()) << "the flow never changes folder";
        return S().calls;
    }
    // The path of an entry of the last run's folder.
    std::string At(const std::string& name) const { return m_folder + "/" + name; }

    CWnd m_owner;
    std::string m_folder;
};

// The shell gets the found name in the current folder as an absolute path, so that no search
// can put another file in its place.
TEST_F(LaunchFlowTest, OpensTheDataFileByItsPathInTheCurrentFolder) {
    struct Case {
        std::vector<std::string> entries;
        std::string opened;
    } cases[] = {
        {{"a.qxb"}, "a.qxb"},
        {{"x.qxs"}, "x.qxs"},
        {{"a.qxb", "b.qxs"}, "a.qxb"},
        {{"z.qxs", "b.QXB"}, "b.QXB"},  // the system's matching ignores case
        {{"x.qxb/", "y.qxs"}, "y.qxs"},  // a folder that matches is no data file
        {{"Projekt.qxbak", "y.qxs"}, "y.qxs"},  // matched by its short name PROJEK~1.QXB alone
        {{"Alt.qxb/", "Projekt.qxbak", "b.qxb"}, "b.qxb"},
        {{"Projekt.qxbak", "b.QxB"}, "b.QxB"},
        {{"readme.txt", "x.qxs.bak", "qxb", "y.qxs"}, "y.qxs"},
    };
    for (const Case& c : cases) {
        ResetStandIns();
        S().shortNames = {{"Projekt.qxbak", "PROJEK~1.QXB"}};
        S().findExecutable = S().shellExecute = Association();
        Calls calls = Run(c.entries);
        EXPECT_EQ(calls, Calls({"find:" + At(c.opened) + "|", "shell:open:" + At(c.opened)})) << c.opened;
        EXPECT_TRUE(S().boxes.empty());
    }
}

// The .qxs file is never considered once a .qxb file is there, even when only it could be opened.
TEST_F(LaunchFlowTest, ADataFileOfTheFirstPatternWinsEvenWhenItCannotBeOpened) {
    S().findExecutable = S().shellExecute = Association({"b.qxs"});
    Calls calls = Run({"a.qxb", "b.qxs"});
    EXPECT_EQ(calls, Calls({"find:" + At("a.qxb") + "|", "box:Download/Install ORVEX"}));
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
    std::string path = folder.Path() + "/" + first;
    EXPECT_EQ(S().calls, Calls({"find:" + path + "|", "shell:open:" + path}));
}

TEST_F(LaunchFlowTest, WithoutADataFileShowsTheMissingFileBoxAlone) {
    SetRegString("HKCR\\.htm", "", "htmlfile");
    SetRegString("HKCR\\htmlfile\\shell\\open\\command", "", "web.exe \"%1\"");
    S().answers = {IDYES};  // whatever the box returns, no download is offered
    S().shortNames = {{"Projekt.qxbak", "PROJEK~1.QXB"}, {"Daten.qxsold", "DATEN~1.QXS"}};
    EXPECT_EQ(Run({"readme.txt", "qxb", "a.qxb.old", "sub.qxt/", "Alt.qxb/", "Alt.qxs/", "Projekt.qxbak", "Daten.qxsold"}),
              Calls({"box:Error"}));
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
        Calls calls = Run({"a.qxb"});
        Calls expected = {"find:" + At("a.qxb") + "|", "box:Download/Install ORVEX"};
        if (c.nShell <= 32) expected.insert(expected.begin() + 1, "shell:open:" + At("a.qxb"));
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(calls, expected) << c.pszName;
        ASSERT_EQ(S().boxes.size(), 1u) << c.pszName;
        EXPECT_EQ(S().boxes[0].hwndOwner, kOwner);
        EXPECT_EQ(S().boxes[0].text, kInstallText);
        EXPECT_EQ(S().boxes[0].caption, kInstallCaption);
        EXPECT_EQ(S().boxes[0].nType, 0x24u);
        EXPECT_EQ(S().nOpenKeys, 0);
    }
}
}  // namespace
