#include <gtest/gtest.h>

#include "CFileFind.h"
#include "FileSystem.h"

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
