// The tree walks on an older Japanese Windows, which ignores the manifest's UTF-8 code page:
// this program has no such manifest and runs in code page 932, where the second byte of a
// character may be 0x5C, the backslash. Such a name is a name, and no separator check may
// find one in it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "CodePageCase.h"
#include "FileSystem.h"
#include "SpaceCheck.h"
#include "TreeWalk.h"

namespace {
// The same names in the code page's bytes and in UTF-8.
const char kSoft[] = "\x83\x5C\x83\x74\x83\x67.txt";
const char kSoftUtf8[] = "ソフト.txt";
const char kShow[] = "\x95\x5C\x8E\xA6";
const char kShowUtf8[] = "表示";

class WinCodePage932 : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u) << "these cases need code page 932: is the ja_JP locale of LOCPATH there?";
    }
};

TEST_F(WinCodePage932, TheBytesAreTheNames) {
    for (const auto& name : {std::make_pair(kSoft, kSoftUtf8), std::make_pair(kShow, kShowUtf8)}) {
        wchar_t sz[16];
        int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.first, -1, sz, 16);
        ASSERT_GT(n, 0);
        EXPECT_EQ(Utf8(std::wstring(sz, n - 1)), name.second);
        EXPECT_EQ(PathCharCount(name.first, lstrlenA(name.first)), n - 1);
    }
}

TEST_F(WinCodePage932, SeparatorChecksFindNothingInTheNames) {
    const std::string soft = kSoft, show = kShow;
    EXPECT_EQ(FindPathSeparator(kSoft), nullptr);
    EXPECT_EQ(FindPathSeparator(kShow), nullptr);
    std::string path = "C:\\" + show + "\\" + soft;
    EXPECT_EQ(FindPathSeparator(path.c_str()), path.c_str() + 2);
    EXPECT_EQ(LastPathSeparator(path.c_str(), (int)path.size()), 7);
    EXPECT_EQ(LastCharStart(kShow, 4), 2);
    EXPECT_EQ(LengthWithoutTrailingSeparators(kShow, 4), 4);
    CString trimmed(("C:\\" + show).c_str());
    TrimTrailingSeparator(trimmed);
    EXPECT_EQ(std::string((const char*)trimmed), "C:\\" + show);
    EXPECT_FALSE(IsVolumeRoot(("\\\\server\\share\\" + show).c_str()));
    EXPECT_TRUE(IsVolumeRoot(("\\\\server\\" + show + "a").c_str())) << "a share of that name";
}

// Through the narrow names that the listing gives in 932, both walks take every entry.
TEST_F(WinCodePage932, NamesWithABackslashAsSecondByteAreCopiedAndRemoved) {
    CaseDir dir;
    const std::string src = dir / "src", show = kShowUtf8;
    CreateDirectoryW(Wide(src).c_str(), nullptr);
    CreateDirectoryW(Wide(src + "\\" + show).c_str(), nullptr);
    ASSERT_TRUE(WriteWideFile(Wide(src + "\\" + kSoftUtf8), "s"));
    ASSERT_TRUE(WriteWideFile(Wide(src + "\\" + show + "\\" + kSoftUtf8), "t"));
    BOOL bCopied = FALSE, bRemoved = FALSE;
    Lines log = LoggedRun(dir / "log", [&] {
        bCopied = CopyTree(src.c_str(), (dir / "dst").c_str());
        bRemoved = RemoveTree(src.c_str());
    });
    EXPECT_TRUE(bCopied);
    EXPECT_TRUE(bRemoved);
    EXPECT_EQ(log, Lines{});
    EXPECT_EQ(Snapshot(dir / "dst"), (Lines{std::string(kSoftUtf8) + "=s", show + "/"}));
    EXPECT_EQ(Snapshot(dir / ("dst\\" + show)), (Lines{std::string(kSoftUtf8) + "=t"}));
    EXPECT_EQ(ExamineEntry(src.c_str()), kEntryMissing);
}

// The space check's walk up to the nearest existing folder steps over whole characters.
TEST_F(WinCodePage932, TheNearestExistingFolderIsFoundByCharacter) {
    CaseDir dir;
    const std::string show = kShow;
    CreateDirectoryW(Wide(dir / kShowUtf8).c_str(), nullptr);
    EXPECT_EQ(std::string((const char*)NearestExistingFolder((dir / (show + "\\new\\" + show)).c_str())), dir / show);
    std::string base = dir / "";
    base.pop_back();
    EXPECT_EQ(std::string((const char*)NearestExistingFolder((dir / (show + "x\\" + show)).c_str())), base);
    EXPECT_TRUE(FolderHolds((dir / show).c_str(), (dir / (show + "\\" + show)).c_str()));
    EXPECT_FALSE(FolderHolds((dir / show).c_str(), (dir / (show + "x")).c_str()));
}
}  // namespace
