#include <gtest/gtest.h>

#include "CFileFind.h"
#include "FileSystem.h"

#include <string>

namespace {
TEST(WinFileSystem, CanonicalPathIsAbsoluteAndKeepsTheDriveRoot) {
    EXPECT_STREQ(CanonicalPath("C:\\"), "C:\\");
    EXPECT_STREQ(CanonicalPath("C:\\windows\\\\"), "C:\\windows");
    EXPECT_STREQ(CanonicalPath("C:/windows/system32/.."), "C:\\windows");
    EXPECT_TRUE(PathTextsEqual("C:\\WINDOWS", "c:\\windows", 10));
}

TEST(WinFileSystem, ExaminesTheSystemFolders) {
    EXPECT_EQ(ExamineEntry("C:\\windows"), kEntryFolder);
    EXPECT_EQ(ExamineEntry("C:\\windows\\system32\\kernel32.dll"), kEntryFile);
    EXPECT_EQ(ExamineEntry("C:\\no such thing"), kEntryMissing);
    EXPECT_EQ(ExamineEntry(""), kEntryMissing);
}
}  // namespace

namespace {
// A scratch folder under the Windows temp folder, removed afterwards.
struct Scratch {
    char szPath[MAX_PATH];
    Scratch() {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        wsprintfA(szPath, "%sorvex-fw-%lu", szTemp, GetCurrentProcessId());
        CreateDirectoryA(szPath, nullptr);
    }
    ~Scratch() {
        for (const char* n : {"a.qxb", "b.QXB", "c.qxs"}) DeleteFileA((std::string(szPath) + "\\" + n).c_str());
        RemoveDirectoryA((std::string(szPath) + "\\d.qxb").c_str());
        RemoveDirectoryA(szPath);
    }
    void File(const char* pszName) {
        HANDLE h = CreateFileA((std::string(szPath) + "\\" + pszName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
};

TEST(WinFileFind, EnumeratesOneAheadWithTheSystemsMatching) {
    Scratch s;
    s.File("a.qxb");
    s.File("b.QXB");
    s.File("c.qxs");
    CreateDirectoryA((std::string(s.szPath) + "\\d.qxb").c_str(), nullptr);
    CFileFind find;
    ASSERT_TRUE(find.FindFile((std::string(s.szPath) + "\\*.qxb").c_str(), 0));
    int nMatches = 0;
    BOOL bMore = TRUE;
    while (bMore) {
        bMore = find.FindNextFileA();
        EXPECT_FALSE(find.IsDots());
        std::string name = (const char*)find.GetFileName();
        EXPECT_TRUE(name == "a.qxb" || name == "b.QXB" || name == "d.qxb") << name;
        nMatches++;
    }
    EXPECT_EQ(nMatches, 3);

    int nDots = 0;
    ASSERT_TRUE(find.FindFile((std::string(s.szPath) + "\\*").c_str(), 0));
    for (bMore = TRUE; bMore;) {
        bMore = find.FindNextFileA();
        if (find.IsDots()) nDots++;
    }
    EXPECT_EQ(nDots, 2);
    EXPECT_FALSE(find.FindFile((std::string(s.szPath) + "\\*.none").c_str(), 0));
}
}  // namespace
