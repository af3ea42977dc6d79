// What launcher.exe carries: the hidden dialog template 102, the progress window's template
// 103, the string table of every text that the user sees, the manifest and the version (whose
// fields tests/release/version_test.cpp reads).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "LauncherExe.h"
#include "Texts.h"
#include "Utf16.h"

namespace {

class LauncherResources : public ::testing::Test {
protected:
    void SetUp() override {
        m_hModule = LoadLibraryExA(LauncherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_hModule, nullptr) << LauncherPath();
    }
    void TearDown() override {
        if (m_hModule) FreeLibrary(m_hModule);
    }
    // The resource's bytes for exactly this language, or null.
    const BYTE* Find(LPCSTR pszType, LPCSTR pszName, WORD wLanguage, DWORD* pcb) {
        HRSRC hRes = FindResourceExA(m_hModule, pszType, pszName, wLanguage);
        if (!hRes) return nullptr;
        *pcb = SizeofResource(m_hModule, hRes);
        return static_cast<const BYTE*>(LockResource(LoadResource(m_hModule, hRes)));
    }
    HMODULE m_hModule = nullptr;
};

struct Reader {
    const BYTE* p;
    WORD Word() { WORD w; memcpy(&w, p, 2); p += 2; return w; }
    DWORD Dword() { DWORD d; memcpy(&d, p, 4); p += 4; return d; }
    BYTE Byte() { return *p++; }
    std::string Text() {  // a zero-terminated UTF-16 string of ASCII characters
        std::string s;
        while (WORD w = Word()) s += (char)w;
        return s;
    }
};

TEST_F(LauncherResources, DialogTemplate102IsHiddenAndEmpty) {
    DWORD cb = 0;
    const BYTE* p = Find(RT_DIALOG, MAKEINTRESOURCEA(102), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), &cb);
    ASSERT_NE(p, nullptr) << "dialog 102 in English (United States)";
    Reader r{p};
    EXPECT_EQ(r.Word(), 1);       // extended template
    EXPECT_EQ(r.Word(), 0xFFFF);
    EXPECT_EQ(r.Dword(), 0u);     // help id
    EXPECT_EQ(r.Dword(), (DWORD)WS_EX_APPWINDOW);
    EXPECT_EQ(r.Dword(), 0x800000C0u);  // WS_POPUP | DS_MODALFRAME | DS_SETFONT, nothing visible
    EXPECT_EQ(r.Word(), 0);       // no controls
    EXPECT_EQ((short)r.Word(), 0);
    EXPECT_EQ((short)r.Word(), 0);
    EXPECT_EQ((short)r.Word(), 185);
    EXPECT_EQ((short)r.Word(), 92);
    EXPECT_EQ(r.Word(), 0);       // no menu
    EXPECT_EQ(r.Word(), 0);       // the standard dialog class
    EXPECT_EQ(r.Text(), "");      // no caption
    EXPECT_EQ(r.Word(), 8);       // points
    EXPECT_EQ(r.Word(), 0);       // weight
    EXPECT_EQ(r.Byte(), 0);       // not italic
    EXPECT_EQ(r.Byte(), 1);       // DEFAULT_CHARSET
    EXPECT_EQ(r.Text(), "MS Sans Serif");
    EXPECT_LE((DWORD)(r.p - p), cb);
}

INT_PTR CALLBACK NoHandler(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Made as the launcher makes it: the caption, the line, a progress bar and the count line; no
// button and no system menu, so that nothing closes it; hidden once made, so that it can hold
// the session from the copy's start and show only once due.
TEST_F(LauncherResources, ProgressWindow103HasABarAndNoButton) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND hwnd = CreateDialogParamW(m_hModule, MAKEINTRESOURCEW(103), nullptr, NoHandler, 0);
    ASSERT_NE(hwnd, nullptr) << GetLastError();
    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_POPUP), WS_CAPTION | WS_POPUP);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "a taskbar button of its own";
    wchar_t sz[128] = L"";
    GetWindowTextW(hwnd, sz, 128);
    EXPECT_EQ(Utf8(sz), "Update");
    std::vector<std::string> children;
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t szClass[64] = L"", szText[128] = L"";
        GetClassNameW(c, szClass, 64);
        GetWindowTextW(c, szText, 128);
        children.push_back(Utf8(szClass) + "|" + std::to_string(GetDlgCtrlID(c)) + "|" + Utf8(szText) + "|" +
                           ((GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) ? "visible" : "hidden"));
    }
    EXPECT_EQ(children, (std::vector<std::string>{"Static|-1|Updating your ORVEX installation\xE2\x80\xA6|visible",
                                                  "msctls_progress32|1001||visible", "Static|1002||visible"}));
    DestroyWindow(hwnd);
}

TEST_F(LauncherResources, ManifestRunsAsInvokerOnEverySupportedWindows) {
    DWORD cb = 0;
    const BYTE* p = Find(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &cb);
    if (!p) p = Find(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), &cb);
    ASSERT_NE(p, nullptr) << "manifest resource 1";
    std::string manifest(reinterpret_cast<const char*>(p), cb);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"), std::string::npos) << "Windows 10 and 11";
    EXPECT_NE(manifest.find("35138b9a-5d96-4fbd-8e2d-a2440225f93a"), std::string::npos) << "Windows 7";
    EXPECT_NE(manifest.find("WindowsSettings\">UTF-8</activeCodePage>"), std::string::npos);
    EXPECT_NE(manifest.find("WindowsSettings\">true</longPathAware>"), std::string::npos);
    // Per-monitor v2 where the system knows it, per monitor before that, and the older element
    // for systems that know no dpiAwareness.
    EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "PerMonitorV2, PerMonitor</dpiAwareness>"),
              std::string::npos);
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                            "true/pm</dpiAware>"),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << "the moving bar";
}

BOOL CALLBACK CountType(HMODULE, LPSTR pszType, LONG_PTR lParam) {
    ++*reinterpret_cast<int*>(lParam);
    EXPECT_TRUE(pszType == RT_DIALOG || pszType == RT_STRING || pszType == MAKEINTRESOURCEA(24) || pszType == RT_VERSION)
        << (UINT_PTR)pszType;
    return TRUE;
}

TEST_F(LauncherResources, NothingButTheDialogsTheStringsTheManifestAndTheVersion) {
    int nTypes = 0;
    EnumResourceTypesA(m_hModule, CountType, reinterpret_cast<LONG_PTR>(&nTypes));
    EXPECT_EQ(nTypes, 4);
}

// Every text of Texts.h is in the string table under its id, exactly, in US English, and the
// table holds no other.
TEST_F(LauncherResources, TheStringTableHoldsEveryTextThatTheUserSees) {
    struct Text {
        UINT nID;
        const char* pszText;
    };
#define ORVEX_TEXT_ROW(id, text) {id, text},
    const Text kTexts[] = {ORVEX_TEXTS(ORVEX_TEXT_ROW)};
#undef ORVEX_TEXT_ROW
    int nInTable = 0;
    for (UINT nID = 0; nID < 4096; nID++) {
        const wchar_t* p = nullptr;
        int cch = LoadStringW(m_hModule, nID, reinterpret_cast<LPWSTR>(&p), 0);
        if (cch <= 0) continue;
        nInTable++;
        const Text* pText = nullptr;
        for (const Text& t : kTexts)
            if (t.nID == nID) pText = &t;
        ASSERT_NE(pText, nullptr) << "string " << nID << " is in no header";
        EXPECT_EQ(Utf8(std::wstring(p, cch)), pText->pszText) << nID;
    }
    EXPECT_EQ(nInTable, (int)(sizeof kTexts / sizeof kTexts[0]));
    DWORD cb = 0;
    EXPECT_NE(Find(RT_STRING, MAKEINTRESOURCEA(IDS_UPDATE_NOTICE / 16 + 1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), &cb),
              nullptr);
}
}  // namespace
