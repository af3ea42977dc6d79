// The version resource of launcher.exe as Explorer reads it: GetFileVersionInfoA and
// VerQueryValueA on the built file, every field of it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LauncherExe.h"

namespace {

class LauncherVersion : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD handle = 0;
        DWORD cb = GetFileVersionInfoSizeA(LauncherPath().c_str(), &handle);
        ASSERT_NE(cb, 0u) << "no version resource, error " << GetLastError();
        m_info.resize(cb);
        ASSERT_TRUE(GetFileVersionInfoA(LauncherPath().c_str(), 0, cb, m_info.data()));
    }
    // The value at a sub-block, or null; *pcb gets its length.
    const void* Query(const std::string& subBlock, UINT* pcb) {
        void* p = nullptr;
        if (!VerQueryValueA(m_info.data(), subBlock.c_str(), &p, pcb)) return nullptr;
        return p;
    }
    std::vector<char> m_info;
};

// The project's version as four numbers; one that it leaves out is 0.
std::vector<WORD> ProjectVersion() {
    unsigned n[4] = {0, 0, 0, 0};
    sscanf(ORVEX_VERSION, "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
    return {(WORD)n[0], (WORD)n[1], (WORD)n[2], (WORD)n[3]};
}
std::vector<WORD> Numbers(DWORD ms, DWORD ls) { return {HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls)}; }

TEST_F(LauncherVersion, FixedInfoIsTheProjectVersionOfAnApplication) {
    UINT cb = 0;
    auto* f = static_cast<const VS_FIXEDFILEINFO*>(Query("\\", &cb));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(cb, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(f->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(Numbers(f->dwFileVersionMS, f->dwFileVersionLS), ProjectVersion());
    EXPECT_EQ(Numbers(f->dwProductVersionMS, f->dwProductVersionLS), ProjectVersion());
    EXPECT_EQ(f->dwFileFlags & f->dwFileFlagsMask, 0u) << "not a debug, patched or pre-release build";
    EXPECT_EQ(f->dwFileOS, (DWORD)VOS_NT_WINDOWS32);
    EXPECT_EQ(f->dwFileType, (DWORD)VFT_APP);
}

TEST_F(LauncherVersion, OneTranslationUsEnglishUnicode) {
    UINT cb = 0;
    auto* t = static_cast<const WORD*>(Query("\\VarFileInfo\\Translation", &cb));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(cb, 4u);
    EXPECT_EQ(t[0], 1033);
    EXPECT_EQ(t[1], 1200);
}

struct Field {
    const char* name;
    std::string value;
};

TEST_F(LauncherVersion, EveryStringOfTheTranslation) {
    const Field fields[] = {
        {"CompanyName", "Volcor"},
        {"ProductName", "ORVEX"},
        {"FileDescription", "ORVEX launcher"},
        {"OriginalFilename", "launcher.exe"},
        {"InternalName", "launcher.exe"},
        {"FileVersion", ORVEX_VERSION},
        {"ProductVersion", ORVEX_VERSION},
    };
    for (const Field& field : fields) {
        UINT cch = 0;
        auto* text = static_cast<const char*>(Query(std::string("\\StringFileInfo\\040904B0\\") + field.name, &cch));
        ASSERT_NE(text, nullptr) << field.name;
        EXPECT_EQ(std::string(text), field.value) << field.name;
    }
}

}  // namespace
