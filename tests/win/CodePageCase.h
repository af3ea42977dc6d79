// What the code page cases share: a fresh folder per case, flat snapshots through the wide
// calls, and the run log of one walk.
#pragma once
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Log.h"
#include "Utf16.h"

using Lines = std::vector<std::string>;

inline void WriteWide(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteWideFile(Wide(path), data)) << path; }

inline std::string ReadWide(const std::string& path) { return ReadWideFile(Wide(path)); }

// The files of a flat folder as "name=text" (UTF-8), sorted; folders as "name/".
inline Lines Snapshot(const std::string& folder) {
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

