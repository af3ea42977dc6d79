// What this system does for an elevated relaunch that must know the run that asked for it,
// measured on the real API (under Wine here; on Windows the same cases state what is expected
// there, except where a case says that it holds Wine's answer). tests/tools/procfacts.exe
// writes what it learns of itself and of its parent.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shldisp.h>
#include <exdisp.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::string WinePath(const char* linux) {
    std::string path = std::string("Z:") + linux;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const std::string kFacts = WinePath(PROCFACTS_EXE);

using Facts = std::map<std::string, std::string>;

class RelaunchFactsTest : public ::testing::Test {
protected:
    std::string out;
    std::wstring event;

    void SetUp() override { Fresh(); }
    // A file and an event of their own, for each case of a table.
    void Fresh() {
        if (!out.empty()) DeleteFileA(out.c_str());
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        static int s_n = 0;
        std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_n);
        out = std::string(szTemp) + "orvex-facts-" + id + ".txt";
        event = Wide("orvex-facts-" + id);
        DeleteFileA(out.c_str());
    }
    void TearDown() override { DeleteFileA(out.c_str()); }

    Facts Read() const {
        Facts facts;
        HANDLE h = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return facts;
        std::string text(1 << 16, '\0');
        DWORD got = 0;
        ReadFile(h, &text[0], (DWORD)text.size(), &got, nullptr);
        CloseHandle(h);
        std::istringstream in(text.substr(0, got));
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return facts;
    }
    // runas on the facts program, writing into out: the call's answer, and its process handle
    // in *phProcess (null when none).
    BOOL RunasFacts(HANDLE* phProcess) const {
        std::wstring file = Wide(kFacts), parameters = L"facts \"" + Wide(out) + L"\"";
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"runas";
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        BOOL bOk = ShellExecuteExW(&info);
        *phProcess = info.hProcess;
        return bOk;
    }
    std::wstring FactsLine(bool bEvent) const {
        return L"\"" + Wide(kFacts) + L"\" facts \"" + Wide(out) + L"\"" + (bEvent ? L" " + event : L"");
    }

    // The limited token linked to this process's full one, as a primary token.
    static HANDLE Limited() { return Linked(Own()); }
    static HANDLE Own() {
        HANDLE h = nullptr;
        OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &h);
        return h;
    }
    static HANDLE Linked(HANDLE hOwn) {
        TOKEN_LINKED_TOKEN linked = {};
        DWORD cb;
        HANDLE hPrimary = nullptr;
        if (GetTokenInformation(hOwn, TokenLinkedToken, &linked, sizeof linked, &cb)) {
            DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                             &hPrimary);
            CloseHandle(linked.LinkedToken);
        }
        CloseHandle(hOwn);
        return hPrimary;
    }
    static HANDLE Primary(HANDLE hOwn) {
        HANDLE hPrimary = nullptr;
        DuplicateTokenEx(hOwn, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &hPrimary);
        CloseHandle(hOwn);
        return hPrimary;
    }

    // Starts a command line with that token (none: this process's), and with a parent given
    // by PROC_THREAD_ATTRIBUTE_PARENT_PROCESS when hParent is set. Its process handle.
    static HANDLE Start(std::wstring line, HANDLE hToken, HANDLE hParent) {
        SIZE_T cb = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &cb);
        std::vector<BYTE> list(cb);
        auto* pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
        STARTUPINFOEXW si = {};
        si.StartupInfo.cb = sizeof si;
        DWORD flags = 0;
        if (hParent && InitializeProcThreadAttributeList(pList, 1, 0, &cb) &&
            UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &hParent, sizeof hParent, nullptr,
                                      nullptr)) {
            si.lpAttributeList = pList;
            flags = EXTENDED_STARTUPINFO_PRESENT;
        }
        PROCESS_INFORMATION pi = {};
        BOOL ok = hToken ? CreateProcessAsUserW(hToken, nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr,
                                                nullptr, &si.StartupInfo, &pi)
                         : CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                          &si.StartupInfo, &pi);
        if (si.lpAttributeList) DeleteProcThreadAttributeList(pList);
        if (hToken) CloseHandle(hToken);
        if (!ok) return nullptr;
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    static DWORD EndOf(HANDLE h) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(h, 15000) == WAIT_OBJECT_0) GetExitCodeProcess(h, &code);
        CloseHandle(h);
        return code;
    }
    // A limited process that waits for the event: the first run that a relaunch looks at.
    HANDLE LimitedHolder() const {
        return Start(L"\"" + Wide(kFacts) + L"\" hold " + event, Limited(), nullptr);
    }
};

// A process started with a parent attribute names that parent, and gets the parent's token
// unless it is given one: a given token wins. The consent step needs the last row: the full
// token and the first run (started limited) as the parent.
TEST_F(RelaunchFactsTest, AParentAttributeNamesTheParentAndTheGivenTokenWins) {
    struct Case {
        const char* name;
        HANDLE (*token)();
        const char* type;
    };
    const Case cases[] = {
        {"no token: the parent's, limited", []() -> HANDLE { return nullptr; }, "3"},
        {"the creator's full token", [] { return Primary(Own()); }, "2"},
        {"the limited token", [] { return Limited(); }, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        HANDLE holder = LimitedHolder();
        ASSERT_NE(holder, nullptr);
        HANDLE child = Start(FactsLine(false), c.token(), holder);
        ASSERT_NE(child, nullptr) << GetLastError();
        EXPECT_EQ(EndOf(child), 42u);
        Facts f = Read();
        EXPECT_EQ(f["parent"], std::to_string(GetProcessId(holder)));
        EXPECT_EQ(f["type"], c.type);
        EXPECT_EQ(f["linked"], c.type == std::string("2") ? "3" : "2");
        HANDLE go = OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
        ASSERT_NE(go, nullptr);
        SetEvent(go);
        CloseHandle(go);
        EXPECT_EQ(EndOf(holder), 7u);
    }
}

// What the relaunch learns of its parent, the limited first run, while it runs and after it has
// ended: each call works on the handle opened while it ran, and the token stays one to
// impersonate. A process that has ended stays open by its id while a handle to it is held.
TEST_F(RelaunchFactsTest, TheParentsImageTimesAndTokenServeWhileItRunsAndAfterItEnded) {
    HANDLE holder = LimitedHolder();
    ASSERT_NE(holder, nullptr);
    HANDLE child = Start(FactsLine(true), Primary(Own()), holder);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(EndOf(child), 42u);
    EXPECT_EQ(EndOf(holder), 7u);
    Facts f = Read();
    EXPECT_EQ(f["open"], "1");
    EXPECT_EQ(f["ended"], "1");
    for (const std::string k : {"", "ended."}) {
        SCOPED_TRACE(k.empty() ? "running" : "ended");
        EXPECT_EQ(f[k + "image"], kFacts);
        EXPECT_EQ(f[k + "startedBefore"], "1");
        EXPECT_EQ(f[k + "exitCode"], k.empty() ? "259" : "7");
        EXPECT_EQ(f[k + "token"], "3") << "the parent's token, limited";
        EXPECT_EQ(f[k + "impersonation"], "1");
        EXPECT_EQ(f[k + "threadToken"], "3");
        EXPECT_EQ(f[k + "reverted"], "1");
    }
    EXPECT_EQ(f["ended.reopened"], "1");
}

// runas's process handle is the started program's own, its exit status the program's, and the
// caller is its parent. (Under Wine it keeps the caller's token; tests/tools/consent.cpp stands
// in for the consent step.)
TEST_F(RelaunchFactsTest, RunasGivesTheProgramsOwnHandleAndTheCallerAsParent) {
    HANDLE hProcess = nullptr;
    ASSERT_TRUE(RunasFacts(&hProcess)) << GetLastError();
    ASSERT_NE(hProcess, nullptr);
    DWORD pid = GetProcessId(hProcess);
    EXPECT_EQ(EndOf(hProcess), 42u);
    Facts f = Read();
    EXPECT_EQ(f["pid"], std::to_string(pid));
    EXPECT_EQ(f["parent"], std::to_string(GetCurrentProcessId()));
}

// The first run holds its own image open for reading, sharing reading alone, while it asks:
// the program still starts from that file, with the full token as the consent step starts it,
// and the file cannot be renamed or replaced meanwhile.
TEST_F(RelaunchFactsTest, AProgramHeldSharingOnlyReadingStartsAndCannotBeRenamed) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    const std::string copy = std::string(szTemp) + "orvex-held-" + std::to_string(GetCurrentProcessId()) + ".exe";
    ASSERT_TRUE(CopyFileA(kFacts.c_str(), copy.c_str(), FALSE));
    HANDLE held = CreateFileA(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileA(copy.c_str(), (copy + ".old").c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    HANDLE child = Start(L"\"" + Wide(copy) + L"\" facts \"" + Wide(out) + L"\"", Primary(Own()), nullptr);
    ASSERT_NE(child, nullptr) << GetLastError();
    EXPECT_EQ(EndOf(child), 42u);
    EXPECT_EQ(Read()["type"], "2");
    CloseHandle(held);
    EXPECT_TRUE(DeleteFileA(copy.c_str()));
}

// Wine's answer: runas on a program takes no command from the registry, neither the runas verb
// of programs (for all users, the user's own classes, the .exe class, the program's
// Applications key) nor an Image File Execution Options debugger. The program itself starts.
// (So the tests' consent step is a hook library, not a registered command.)
TEST_F(RelaunchFactsTest, WineRunasTakesNoCommandFromTheRegistry) {
    struct Key {
        HKEY root;
        std::string path;
        const char* value;  // null: the default value
        std::string made;   // the key that the case makes, removed with all below it
    };
    const std::string name = kFacts.substr(kFacts.rfind('\\') + 1);
    const std::string ifeo = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\" + name;
    const Key keys[] = {
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\exefile\\shell\\runas\\command", nullptr,
         "Software\\Classes\\exefile\\shell\\runas"},
        {HKEY_CURRENT_USER, "Software\\Classes\\exefile\\shell\\runas\\command", nullptr, "Software\\Classes\\exefile"},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\Applications\\" + name + "\\shell\\runas\\command", nullptr,
         "Software\\Classes\\Applications\\" + name},
        {HKEY_LOCAL_MACHINE, ifeo, "Debugger", ifeo},
    };
    HKEY dotExe;
    DWORD made = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.exe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &dotExe, &made),
              ERROR_SUCCESS);
    if (made == REG_CREATED_NEW_KEY) RegSetValueExA(dotExe, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("exefile"), 8);
    RegCloseKey(dotExe);
    const std::string standIn = "\"" + kFacts + "\" hold none";
    for (const Key& k : keys) {
        SCOPED_TRACE(k.path);
        // A prefix may hold the key already (Wine's own exefile\shell\runas\command is "%1" %*):
        // its value is put back afterwards, and only a key that the case made is removed.
        HKEY h;
        bool bExisted = RegOpenKeyExA(k.root, k.made.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS;
        if (bExisted) RegCloseKey(h);
        char szOld[1024] = "";
        DWORD cbOld = sizeof szOld;
        bool bHadValue = RegGetValueA(k.root, k.path.c_str(), k.value, RRF_RT_REG_SZ, nullptr, szOld, &cbOld) ==
                         ERROR_SUCCESS;
        ASSERT_EQ(RegCreateKeyExA(k.root, k.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(h, k.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(standIn.c_str()), (DWORD)standIn.size() + 1);
        Fresh();
        HANDLE hProcess = nullptr;
        EXPECT_TRUE(RunasFacts(&hProcess));
        if (hProcess) {
            EXPECT_EQ(EndOf(hProcess), 42u) << "the program, not the registered command";
        }
        EXPECT_EQ(Read()["parent"], std::to_string(GetCurrentProcessId()));
        if (!bExisted) {
            RegCloseKey(h);
            EXPECT_EQ(RegDeleteTreeA(k.root, k.made.c_str()), ERROR_SUCCESS);
            continue;
        }
        if (bHadValue)
            RegSetValueExA(h, k.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(szOld), (DWORD)lstrlenA(szOld) + 1);
        else
            RegDeleteValueA(h, k.value);
        RegCloseKey(h);
    }
    if (made == REG_CREATED_NEW_KEY) RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.exe");
}

// Wine's answer under Xvfb: no shell window, and no ShellWindows object to find the desktop's
// view through (the desktop's explorer.exe offers none), so a start "through the desktop's
// shell" cannot run here. Asked of a local server, ShellWindows fails only after a wait of
// about 10 s (REGDB_E_KEYMISSING; with CLSCTX_ALL, REGDB_E_CLASSNOTREG), measured by hand and
// left out of this test; the in-process class answers at once. The in-process Shell object
// (IShellDispatch2) can be made, but it starts programs from the caller's own process.
TEST_F(RelaunchFactsTest, WineHasNoShellWindowAndNoShellWindowsObject) {
    EXPECT_EQ(GetShellWindow(), nullptr);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellWindows* windows = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_INPROC_SERVER, IID_IShellWindows,
                               reinterpret_cast<void**>(&windows)),
              CLASS_E_CLASSNOTAVAILABLE);
    if (windows) windows->Release();
    IShellDispatch2* shell = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Shell, nullptr, CLSCTX_INPROC_SERVER, IID_IShellDispatch2,
                               reinterpret_cast<void**>(&shell)),
              S_OK);
    if (shell) shell->Release();
    CoUninitialize();
}
}  // namespace
