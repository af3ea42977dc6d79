// The tree walks on an older Windows, which ignores the manifest's UTF-8 code page: this
// program has no such manifest and runs in code page 1252. A name that the code page cannot
// hold exactly must be a failed entry, never a guess that names another file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CFileFind.h"
#include "Log.h"
#include "TreeWalk.h"
#include "Utf16.h"

namespace {
using Lines = std::vector<std::string>;

const UINT kOlderCodePage = 1252;

// Each name lies outside 1252 and beside the file that a guess at it would name.
struct NameCase {
    const char* pszWhat;
    const char* pszName;   // UTF-8
    const char* pszOther;  // what the code page makes of the name when it may guess
};
const NameCase kCases[] = {
    {"best fit", "dāta.txt", "data.txt"},
    {"default character", "日本.txt", "ab.txt"},  // "??.txt", which as a pattern matches ab.txt
};

void WriteWide(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteWideFile(Wide(path), data)) << path; }

std::string ReadWide(const std::string& path) { return ReadWideFile(Wide(path)); }

// The files of a flat folder as "name=text" (UTF-8), sorted; folders as "name/".
Lines Snapshot(const std::string& folder) {
    Lines out;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = Utf8(data.cFileName);
        if (name == "." || name == "..") continue;
        bool bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back(bFolder ? name + "/" : name + "=" + ReadWide(folder + "\\" + name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh folder in the temp folder per case, removed through the wide calls at the end.
class CaseDir {
public:
    CaseDir() {
        static int s_n = 0;
        wchar_t sz[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, sz);
        m_path = Utf8(std::wstring(sz, n)) + "orvex-codepage-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++s_n);
        CreateDirectoryW(Wide(m_path).c_str(), nullptr);
    }
    ~CaseDir() { RemoveWide(m_path); }
    std::string operator/(const std::string& rel) const { return m_path + "\\" + rel; }

private:
    static void RemoveWide(const std::string& folder) {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string name = Utf8(data.cFileName);
                if (name == "." || name == "..") continue;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveWide(folder + "\\" + name);
                else
                    DeleteFileW(Wide(folder + "\\" + name).c_str());
            } while (FindNextFileW(h, &data));
            FindClose(h);
        }
        RemoveDirectoryW(Wide(folder).c_str());
    }
    std::string m_path;
};

// The run log of one walk, written into its own folder; each line without its time, and a
// system error without its message: "copy failed: X:\p: error 2".
template <typename Walk>
Lines LoggedRun(const std::string& logFolder, Walk walk) {
    CreateDirectoryW(Wide(logFolder).c_str(), nullptr);
    wchar_t szOld[MAX_PATH + 1];
    DWORD nOld = GetEnvironmentVariableW(L"TMP", szOld, MAX_PATH + 1);
    SetEnvironmentVariableW(L"TMP", Wide(logFolder + "\\").c_str());
    LogOpen();
    walk();
    LogClose();
    SetEnvironmentVariableW(L"TMP", nOld && nOld <= MAX_PATH ? szOld : nullptr);

    Lines lines;
    std::string text = ReadWide(logFolder + "\\ORVEX-launcher.log");
    for (size_t nStart = 0, nEnd; (nEnd = text.find("\r\n", nStart)) != std::string::npos; nStart = nEnd + 2) {
        std::string line = text.substr(nStart, nEnd - nStart);
        line = line.substr(std::min(line.size(), line.find(' ') + 1));
        size_t nError = line.find(": error ");
        if (nError != std::string::npos) line = line.substr(0, line.find_first_not_of("0123456789", nError + 8));
        lines.push_back(line);
    }
    return lines;
}

// A folder "src" in dir that holds the case's two files: "own" under its name, "other" beside it.
void MakeSource(const CaseDir& dir, const NameCase& c) {
    std::string src = dir / "src";
    CreateDirectoryW(Wide(src).c_str(), nullptr);
    WriteWide(src + "\\" + c.pszName, "own");
    WriteWide(src + "\\" + c.pszOther, "other");
}

class WinOlderCodePage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), kOlderCodePage) << "these cases need the code page of older Windows; is the UTF-8 "
                                               "manifest linked in, or does Wine run in another locale?";
    }
};

TEST_F(WinOlderCodePage, TheNameComesBackEmptyAndTheOtherExactlyOnce) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        WriteWide(dir / c.pszName, "own");
        WriteWide(dir / c.pszOther, "other");
        Lines names;
        CFileFind find;
        BOOL bMore = find.FindFile((dir / "*").c_str());
        while (bMore) {
            bMore = find.FindNextFileA();
            if (!find.IsDots()) names.push_back((const char*)find.GetFileName());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Lines{"", c.pszOther}));
    }
}

TEST_F(WinOlderCodePage, CopyCountsTheNameAsFailedAndCopiesNothing) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        MakeSource(dir, c);
        BOOL bCopied = TRUE;
        Lines log = LoggedRun(dir / "log", [&] { bCopied = CopyTree((dir / "src").c_str(), (dir / "dst").c_str()); });
        EXPECT_FALSE(bCopied);
        EXPECT_EQ(log, (Lines{"copy failed: " + dir / "src" + ": a name that the code page cannot hold"}));
        EXPECT_EQ(Snapshot(dir / "dst"), Lines{}) << "the other file is not copied alone either";
        EXPECT_EQ(Snapshot(dir / "src"), (Lines{std::string(c.pszOther) + "=other", std::string(c.pszName) + "=own"}));
    }
}

// The other file belongs to the tree and goes by its own entry alone; the name that cannot
// be held stays, and so does its folder.
TEST_F(WinOlderCodePage, RemovalCountsTheNameAsFailedAndKeepsIt) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        CaseDir dir;
        MakeSource(dir, c);
        BOOL bRemoved = TRUE;
        Lines log = LoggedRun(dir / "log", [&] { bRemoved = RemoveTree((dir / "src").c_str()); });
        EXPECT_FALSE(bRemoved);
        EXPECT_EQ(log, (Lines{"remove failed: " + dir / "src" + ": a name that the code page cannot hold",
                              "remove failed: " + dir / "src" + ": error " + std::to_string(ERROR_DIR_NOT_EMPTY)}));
        EXPECT_EQ(Snapshot(dir / "src"), (Lines{std::string(c.pszName) + "=own"}));
    }
}
}  // namespace
