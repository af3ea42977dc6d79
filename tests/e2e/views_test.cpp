// Update mode in a 64-bit prefix, where the launcher, a 32-bit program, sees both views of the
// registry: a 64-bit installer's key in the native view, a 32-bit installer's in WOW6432Node.
// The driver writes each view explicitly, runs the launcher and checks every folder involved.
#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::Contains;
using ::testing::ElementsAre;

const char kLogName[] = "ORVEX-launcher.log";

class RegistryViewTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string temp = scratch / "temp";
    std::string staging = scratch / "staging";
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "old"}, {"data.txt", "old"}, {"keep.txt", "mine"}};
    Tree stagingTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"data.txt", "new"}};

    void SetUp() override {
        BOOL bWow64 = FALSE;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64)
            << "these cases need the 64-bit prefix (cmake/wine64-run.sh)";
        MakeFolders(run);
        MakeFolders(temp);
        WriteTree(staging, stagingTree);
        environment = {{"TMP", temp}, {"TEMP", temp}};
    }

    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    void SetInstall(REGSAM view, const std::string& value, DWORD type = REG_SZ) {
        registry.SetInstallPathData(type, value + std::string(1, '\0'), view);
    }
    std::vector<std::string> LogLines() const { return ReadRunLog(Join(temp, kLogName)).lines; }

    // The installation at install was updated and its main program started; the staging folder is gone.
    void ExpectUpdated(const std::string& install, const Outcome& o) {
        EXPECT_EQ(ReadTree(install), Updated());
        EXPECT_FALSE(Exists(staging));
        EXPECT_EQ(o.processesStarted, 1u);
        EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    }
};

// A 64-bit installer's key alone: today's 32-bit lookup finds nothing, and the native view's folder is updated.
TEST_F(RegistryViewTest, TheNativeViewAloneGivesTheFolder) {
    std::string install = scratch / "install64";
    WriteTree(install, installTree);
    SetInstall(KEY_WOW64_64KEY, install);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdated(install, o);
    EXPECT_THAT(LogLines(), Contains("installation folder: " + install + " (64-bit registry view)"));
    EXPECT_THAT(LogLines(), Contains("open key failed: HKLM\\Software\\Volcor\\ORVEX (32-bit view): error 2: " +
                                     SystemMessage(ERROR_FILE_NOT_FOUND)));
}

TEST_F(RegistryViewTest, InBothViewsThe32BitOneWins) {
    std::string install32 = scratch / "install32", install64 = scratch / "install64";
    WriteTree(install32, installTree);
    WriteTree(install64, installTree);
    SetInstall(KEY_WOW64_32KEY, install32);
    SetInstall(KEY_WOW64_64KEY, install64);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdated(install32, o);
    EXPECT_EQ(ReadTree(install64), installTree);
    EXPECT_THAT(LogLines(), Contains("installation folder: " + install32 + " (32-bit registry view)"));
}

// %ProgramFiles% means the folder of the installer that wrote it: C:\Program Files (x86) for
// a 32-bit one, C:\Program Files for a 64-bit one. An installation waits in both, and only the
// view's own is updated.
TEST_F(RegistryViewTest, ProgramFilesExpandsAsTheViewsInstallerMeantIt) {
    const std::string name = "ORVEX-e2e-" + std::to_string(GetCurrentProcessId());
    const struct {
        REGSAM view;
        const char* pszView;
        std::string install, other;
    } kCases[] = {
        {KEY_WOW64_32KEY, "32-bit", "C:\\Program Files (x86)\\" + name, "C:\\Program Files\\" + name},
        {KEY_WOW64_64KEY, "64-bit", "C:\\Program Files\\" + name, "C:\\Program Files (x86)\\" + name},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszView);
        WriteTree(c.install, installTree);
        WriteTree(c.other, installTree);
        WriteTree(staging, stagingTree);
        DeleteTree(records);
        DeleteTree(Join(temp, kLogName));
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY h;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | view, &h) != ERROR_SUCCESS) continue;
            RegDeleteTreeA(h, "Volcor");
            RegCloseKey(h);
        }
        SetInstall(c.view, "%ProgramFiles%\\" + name, REG_EXPAND_SZ);

        Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

        ExpectUpdated(c.install, o);
        EXPECT_EQ(ReadTree(c.other), installTree);
        EXPECT_THAT(LogLines(), Contains("installation folder: " + c.install + " (" + c.pszView + " registry view)"));
        DeleteTree(c.install);
        DeleteTree(c.other);
    }
}
// A 64-bit installer's %ProgramFiles% is the folder from which the system sets ProgramW6432:
// ProgramW6432Dir in the 64-bit view. Wine's prefix has none, and its variables say
// C:\Program Files; with the value set, the value's folder is the one updated.
TEST_F(RegistryViewTest, A64BitProgramFilesIsTheFolderThatTheSystemSetsProgramW6432From) {
    const std::string name = "ORVEX-e2e-" + std::to_string(GetCurrentProcessId());
    const std::string native = scratch / "native Program Files", install = Join(native, name);
    const std::string variables = "C:\\Program Files\\" + name;
    HKEY hKey;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey), ERROR_SUCCESS);
    if (RegQueryValueExW(hKey, L"ProgramW6432Dir", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(hKey);
        GTEST_SKIP() << "the prefix names it already";
    }
    std::wstring w = Wide(native);
    ASSERT_EQ(RegSetValueExW(hKey, L"ProgramW6432Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                             (DWORD)((w.size() + 1) * sizeof(wchar_t))), ERROR_SUCCESS);
    WriteTree(install, installTree);
    WriteTree(variables, installTree);
    WriteTree(staging, stagingTree);
    SetInstall(KEY_WOW64_64KEY, "%ProgramFiles%\\" + name, REG_EXPAND_SZ);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    RegDeleteValueW(hKey, L"ProgramW6432Dir");
    RegCloseKey(hKey);
    ExpectUpdated(install, o);
    EXPECT_EQ(ReadTree(variables), installTree);
    EXPECT_THAT(LogLines(), Contains("installation folder: " + install + " (64-bit registry view)"));
    DeleteTree(variables);
}
}  // namespace
}  // namespace e2e
