// The shell launcher against the real registry, shell and process creation. The recorder
// stands in for the programs that are started: it writes down the command line it got.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ShellLauncher.h"
#include "Utf16.h"

namespace {
const char kUrl[] = "https://www.orvex.example/download/orvex_setup.exe";

// A Linux path as Wine shows it.
std::string WinePath(const char* pszLinux) {
    std::string path = std::string("Z:") + pszLinux;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

const std::string& Recorder() {
    static const std::string path = WinePath(RECORDER_EXE);
    return path;
}

const std::string& Decoy() {
    static const std::string path = WinePath(DECOY_EXE);
    return path;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string TempFolder() {
    char sz[MAX_PATH];
    DWORD n = GetTempPathA(sizeof sz, sz);
    return std::string(sz, n);  // ends in a backslash
}

struct Record {
    std::string cmd;
    std::string cwd;
};

// The file that the recorder appends to, named to it by ORVEX_RECORD_FILE; empty at first.
class RecordFile {
public:
    RecordFile() {
        m_path = TempFolder() + "orvex-launch-record-" + std::to_string(GetCurrentProcessId()) + ".txt";
        DeleteFileA(m_path.c_str());
        SetEnvironmentVariableA("ORVEX_RECORD_FILE", m_path.c_str());
    }
    ~RecordFile() {
        SetEnvironmentVariableA("ORVEX_RECORD_FILE", nullptr);
        DeleteFileA(m_path.c_str());
    }

    // The records once there are nCount of them, or what is there after the bounded wait.
    std::vector<Record> WaitFor(size_t nCount, DWORD dwTimeoutMs = 10000) const {
        std::vector<Record> records;
        DWORD dwStart = GetTickCount();
        for (;;) {
            records = Read();
            if (records.size() >= nCount || GetTickCount() - dwStart > dwTimeoutMs) return records;
            Sleep(20);
        }
    }

private:
    // Complete records only; the recorder holds the file without sharing while it writes.
    std::vector<Record> Read() const {
        std::vector<Record> records;
        HANDLE h = CreateFileA(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return records;
        std::string text;
        char buf[4096];
        DWORD n;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
        CloseHandle(h);
        size_t at = 0;
        for (;;) {
            size_t nCmdEnd = text.find('\n', at);
            if (nCmdEnd == std::string::npos) break;
            size_t nCwdEnd = text.find('\n', nCmdEnd + 1);
            if (nCwdEnd == std::string::npos) break;
            std::string cmd = text.substr(at, nCmdEnd - at), cwd = text.substr(nCmdEnd + 1, nCwdEnd - nCmdEnd - 1);
            records.push_back({cmd.substr(cmd.rfind("cmd=", 0) == 0 ? 4 : 0), cwd.substr(cwd.rfind("cwd=", 0) == 0 ? 4 : 0)});
            at = nCwdEnd + 1;
        }
        return records;
    }

    std::string m_path;
};

// Sets the default value of a key under root, creating the key; false on failure.
// Text is stored with its terminator, other types as the bare bytes.
bool SetDefault(HKEY hRoot, const std::string& key, const std::string& data, DWORD dwType = REG_SZ) {
    HKEY h;
    if (RegCreateKeyExA(hRoot, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    LONG l = RegSetValueExA(h, nullptr, 0, dwType, reinterpret_cast<const BYTE*>(data.c_str()),
                            (DWORD)data.size() + (dwType == REG_SZ ? 1 : 0));
    RegCloseKey(h);
    return l == ERROR_SUCCESS;
}

// ---- ReadDefaultValue ----

const char kScratchKey[] = "Software\\OrvexLaunchTest";

class WinReadDefaultValue : public ::testing::Test {
protected:
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kScratchKey); }
    CShellLauncher m_launcher;
};

// 259 characters are read whole, 260 do not fit. A default value that is not text comes back
// from the system as bare bytes without a terminator: 260 of them must not be read as a string.
TEST_F(WinReadDefaultValue, Reads259CharactersAndRefuses260) {
    struct Case {
        size_t nLength;
        DWORD dwType;
        bool bRead;
    } cases[] = {{259, REG_SZ, true},     {260, REG_SZ, false},     {0, REG_SZ, true},
                 {259, REG_BINARY, true}, {260, REG_BINARY, false}, {500, REG_BINARY, false}};
    for (const Case& c : cases) {
        std::string value(c.nLength, 'v');
        ASSERT_TRUE(SetDefault(HKEY_CURRENT_USER, kScratchKey, value, c.dwType));
        char szOut[260];
        memset(szOut, '#', sizeof szOut);
        LONG l = m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, kScratchKey, szOut);
        SCOPED_TRACE(std::to_string(c.nLength) + (c.dwType == REG_SZ ? " text" : " bytes"));
        if (c.bRead) {
            EXPECT_EQ(l, ERROR_SUCCESS);
            EXPECT_EQ(std::string(szOut), value);
        } else {
            EXPECT_NE(l, ERROR_SUCCESS);
            EXPECT_EQ(szOut[0], '#');
        }
    }
}

TEST_F(WinReadDefaultValue, ReadsIntoItsOwnSubkeyBufferAndReportsAMissingKey) {
    ASSERT_TRUE(SetDefault(HKEY_CURRENT_USER, std::string(kScratchKey) + "\\shell\\open\\command", "x.exe \"%1\""));
    char szBuffer[520];
    lstrcpyA(szBuffer, kScratchKey);
    lstrcatA(szBuffer, "\\shell\\open\\command");
    ASSERT_EQ(m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, szBuffer, szBuffer), ERROR_SUCCESS);
    EXPECT_STREQ(szBuffer, "x.exe \"%1\"");

    lstrcpyA(szBuffer, "untouched");
    EXPECT_EQ(m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, "Software\\OrvexLaunchTest\\none", szBuffer),
              ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(szBuffer, "untouched");
}

// Under the UTF-8 code page the limit is 259 characters, not 259 bytes: a value written through
// the wide API in Cyrillic takes two bytes a character.
TEST_F(WinReadDefaultValue, Reads259CharactersInCyrillicAndRefuses260) {
    for (size_t nChars : {130u, 259u, 260u}) {
        std::wstring value(nChars, L'\x0416');  // Ж
        HKEY h;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kScratchKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 (DWORD)((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(h);
        char szOut[3 * MAX_PATH];
        memset(szOut, '#', sizeof szOut);
        LONG l = m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, kScratchKey, szOut);
        SCOPED_TRACE(nChars);
        if (nChars < MAX_PATH) {
            EXPECT_EQ(l, ERROR_SUCCESS);
            EXPECT_EQ(Wide(szOut), value);
        } else {
            EXPECT_NE(l, ERROR_SUCCESS);
            EXPECT_EQ(szOut[0], '#');
        }
    }
}

// The system reads a key without a default value as an empty one.
TEST_F(WinReadDefaultValue, AKeyWithoutADefaultValueReadsEmpty) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kScratchKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    char szOut[260] = "untouched";
    EXPECT_EQ(m_launcher.ReadDefaultValue(HKEY_CURRENT_USER, kScratchKey, szOut), ERROR_SUCCESS);
    EXPECT_STREQ(szOut, "");
}

// ---- OpenDocument ----

const char kDocExt[] = ".orvexlt";
const char kDocClass[] = "OrvexLaunchTest.Document";
const char kNoneExt[] = ".orvexnone";

// A scratch folder made the current folder, with a document of a registered and of an unregistered type.
class WinOpenDocument : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kNoneExt);
        ASSERT_TRUE(SetDefault(HKEY_CLASSES_ROOT, kDocExt, kDocClass));
        ASSERT_TRUE(SetDefault(HKEY_CLASSES_ROOT, std::string(kDocClass) + "\\shell\\open\\command",
                               Quoted(Recorder()) + " \"%1\""));
        GetCurrentDirectoryA(sizeof m_szOldCwd, m_szOldCwd);
        m_folder = TempFolder() + "orvex-launch-doc-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_folder.c_str(), nullptr);
        for (const char* pszExt : {kDocExt, kNoneExt}) {
            HANDLE h = CreateFileA(Name(pszExt).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        }
        ASSERT_TRUE(SetCurrentDirectoryA(m_folder.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(m_szOldCwd);
        for (const char* pszExt : {kDocExt, kNoneExt}) DeleteFileA(Name(pszExt).c_str());
        RemoveDirectoryA(m_folder.c_str());
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kDocExt);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kDocClass);
    }
    static std::string Bare(const char* pszExt) { return std::string("doc") + pszExt; }
    std::string Name(const char* pszExt) const { return m_folder + "\\" + Bare(pszExt); }

    char m_szOldCwd[MAX_PATH];
    std::string m_folder;
    CShellLauncher m_launcher;
};

TEST_F(WinOpenDocument, OpensARegisteredTypeWithItsProgram) {
    for (BOOL bCheck : {TRUE, FALSE}) {
        RecordFile record;
        ASSERT_TRUE(m_launcher.OpenDocument(Bare(kDocExt).c_str(), bCheck)) << bCheck;
        std::vector<Record> records = record.WaitFor(1);
        ASSERT_EQ(records.size(), 1u) << "the recorder did not run within 10 s";
        EXPECT_EQ(records[0].cmd, Quoted(Recorder()) + " " + Quoted(Name(kDocExt)));
    }
}

TEST_F(WinOpenDocument, AnUnregisteredTypeIsNotOpened) {
    EXPECT_FALSE(m_launcher.OpenDocument(Bare(kNoneExt).c_str(), TRUE));
    EXPECT_FALSE(m_launcher.OpenDocument(Bare(kNoneExt).c_str(), FALSE));
}

// A data file that holds a Windows program is opened with its type's program: the shell is
// given the type, so Wine does not run the file itself. The file is named by its whole path.
TEST_F(WinOpenDocument, AProgramNamedLikeADocumentIsOpenedWithItsTypesProgram) {
    std::string program = m_folder + "\\program" + kDocExt;
    ASSERT_TRUE(CopyFileA(Decoy().c_str(), program.c_str(), FALSE));
    for (BOOL bCheck : {TRUE, FALSE}) {
        RecordFile record;
        ASSERT_TRUE(m_launcher.OpenDocument(program.c_str(), bCheck)) << bCheck;
        std::vector<Record> records = record.WaitFor(1);
        ASSERT_EQ(records.size(), 1u) << "the type's program did not run within 10 s";
        EXPECT_EQ(records[0].cmd, Quoted(Recorder()) + " " + Quoted(program));
    }
    DeleteFileA(program.c_str());
}

// Given the type, the shell would not look for the file: a missing one is not opened, even
// unchecked.
TEST_F(WinOpenDocument, AMissingFileIsNotOpenedEvenUnchecked) {
    RecordFile record;
    EXPECT_FALSE(m_launcher.OpenDocument((m_folder + "\\missing" + kDocExt).c_str(), FALSE));
    EXPECT_FALSE(m_launcher.OpenDocument((m_folder + "\\missing" + kDocExt).c_str(), TRUE));
    Sleep(300);
    EXPECT_TRUE(record.WaitFor(1, 0).empty());
}

// FindExecutableA needs the file itself, not only its type.
TEST_F(WinOpenDocument, AMissingFileOfARegisteredTypeIsNotOpened) {
    EXPECT_FALSE(m_launcher.OpenDocument("missing.orvexlt", TRUE));
    EXPECT_FALSE(m_launcher.OpenDocument(nullptr, TRUE));
}

// ---- OpenUrl ----

const char kHtmlClass[] = "OrvexLaunchTest.Html";

// Points .htm at a class of our own whose open command is the recorder, and puts back
// whatever .htm held before.
class WinOpenUrl : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY h;
        m_bHadKey = RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS;
        if (m_bHadKey) {
            DWORD cb = sizeof m_szOld;
            m_bHadValue = RegQueryValueExA(h, nullptr, nullptr, &m_dwOldType, reinterpret_cast<BYTE*>(m_szOld), &cb) ==
                          ERROR_SUCCESS;
            m_cbOld = cb;
            RegCloseKey(h);
        }
        ASSERT_TRUE(SetDefault(HKEY_CLASSES_ROOT, ".htm", kHtmlClass));
    }
    void TearDown() override {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kHtmlClass);
        if (!m_bHadKey) {
            RegDeleteTreeA(HKEY_CLASSES_ROOT, ".htm");
            return;
        }
        HKEY h;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
        if (m_bHadValue)
            RegSetValueExA(h, nullptr, 0, m_dwOldType, reinterpret_cast<const BYTE*>(m_szOld), m_cbOld);
        else
            RegDeleteValueA(h, nullptr);
        RegCloseKey(h);
    }
    void SetTemplate(const std::string& sTemplate) {
        ASSERT_TRUE(SetDefault(HKEY_CLASSES_ROOT, std::string(kHtmlClass) + "\\shell\\open\\command", sTemplate));
    }

    bool m_bHadKey = false, m_bHadValue = false;
    DWORD m_dwOldType = REG_SZ, m_cbOld = 0;
    char m_szOld[1024];
    CShellLauncher m_launcher;
};

TEST_F(WinOpenUrl, StartsTheHtmProgramWithTheCutTemplateAndTheUrl) {
    const std::string rec = Quoted(Recorder());
    struct Case {
        std::string sTemplate, sCommand;
    } cases[] = {
        {rec + " \"%1\"", rec + "  " + kUrl},
        {rec + " -new %1 -tail", rec + " -new  " + kUrl},
        {rec + " %L", rec + " %L " + kUrl},
        {rec, rec + " " + kUrl},
    };
    char szCwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof szCwd, szCwd);
    for (const Case& c : cases) {
        SetTemplate(c.sTemplate);
        RecordFile record;
        ASSERT_TRUE(m_launcher.OpenUrl(kUrl)) << c.sTemplate;
        std::vector<Record> records = record.WaitFor(1);
        ASSERT_EQ(records.size(), 1u) << c.sTemplate << ": the recorder did not run within 10 s";
        EXPECT_EQ(records[0].cmd, c.sCommand);
        EXPECT_EQ(records[0].cwd, szCwd) << "the browser starts in the launcher's current folder";
    }
}

TEST_F(WinOpenUrl, IsFalseWithoutACommandOrWhenTheProgramIsMissing) {
    EXPECT_FALSE(m_launcher.OpenUrl(kUrl)) << "the class has no shell\\open\\command key";
    SetTemplate("\"C:\\no such folder\\browser.exe\" \"%1\"");
    EXPECT_FALSE(m_launcher.OpenUrl(kUrl));
}

// ---- RunCommandLine ----

// Lines longer than the fixed buffer reach the program whole, up to the system's limit.
TEST(WinRunCommandLine, StartsLinesOfEveryLengthUpToTheSystemLimit) {
    const std::string rec = Quoted(Recorder()) + " ";
    for (size_t nLength : {259u, 260u, 300u, 32766u}) {
        std::string line = rec + std::string(nLength - rec.size(), 'x');
        RecordFile record;
        EXPECT_NE(RunCommandLine(line.c_str()), 0u) << nLength;
        std::vector<Record> records = record.WaitFor(1);
        ASSERT_EQ(records.size(), 1u) << nLength << ": the recorder did not run within 10 s";
        EXPECT_EQ(records[0].cmd, line) << nLength;
    }
    std::string tooLong = rec + std::string(32767 - rec.size(), 'x');
    EXPECT_EQ(RunCommandLine(tooLong.c_str()), 0u);
}

TEST(WinRunCommandLine, GivesZeroForAProgramThatIsNotThere) {
    EXPECT_EQ(RunCommandLine("\"C:\\no such folder\\program.exe\" -x"), 0u);
}

}  // namespace
