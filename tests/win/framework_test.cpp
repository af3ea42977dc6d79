#include <gtest/gtest.h>

#include "CFileFind.h"
#include "DiskSpace.h"
#include "FileSystem.h"
#include "SystemVariables.h"
#include "Utf16.h"
#include "ReachablePath.h"
#include "WidePath.h"
#include "Workers.h"

#include <winnetwk.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cstring>
#include <string>
#include <vector>

namespace {
TEST(WinFileSystem, CanonicalPathIsAbsoluteAndKeepsTheDriveRoot) {
    EXPECT_STREQ(CanonicalPath("C:\\"), "C:\\");
    EXPECT_STREQ(CanonicalPath("C:\\windows\\\\"), "C:\\windows");
    EXPECT_STREQ(CanonicalPath("C:/windows/system32/.."), "C:\\windows");
    EXPECT_TRUE(PathTextsEqual("C:\\WINDOWS", "c:\\windows"));
}

TEST(WinFileSystem, TheTestsRunInTheLaunchersCodePage) { EXPECT_EQ(GetACP(), (UINT)CP_UTF8); }

TEST(WinFileSystem, NamesCompareOrdinallyIgnoringCaseInEveryScript) {
    const struct {
        const char* pszA;
        const char* pszB;
        bool bEqual;
    } kCases[] = {
        {"C:\\ПРОГРАММЫ", "c:\\программы", true},
        {"C:\\Café\\ÅNGSTRÖM", "C:\\CAFÉ\\ångström", true},
        {"C:\\日本語", "C:\\日本語", true},
        {"C:\\straße", "C:\\STRASSE", false},     // no linguistic folding
        {"C:\\e\xcc\x81", "C:\\\xc3\xa9", false},  // decomposed and precomposed é are two names
        {"C:\\a", "C:\\a\\", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(PathTextsEqual(c.pszA, c.pszB) != FALSE, c.bEqual) << c.pszA << " " << c.pszB;
}

// The form each path takes at the wide calls: always prefixed, so that no length is too long
// and a name that ends in a dot or a blank stays itself. Wine's wide calls take long paths
// also without the prefix, so the form itself is what shows that real Windows gets it.
TEST(WinWidePath, PathsTakeThePrefixedFormAbsoluteAndNormalised) {
    char szOld[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, szOld);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\windows"));
    const std::string d(250, 'd');  // with "C:\\", past the plain form's end
    const std::string a244 = std::string(244, 'a');  // "C:\\" + 244 = 247 characters
    const struct {
        std::string path;
        std::string expected;
    } kCases[] = {
        {"C:\\short\\path", "\\\\?\\C:\\short\\path"},
        {"C:/short/./path/", "\\\\?\\C:\\short\\path\\"},
        {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
        {"relative\\x", "\\\\?\\C:\\windows\\relative\\x"},
        {"C:\\" + a244, "\\\\?\\C:\\" + a244},
        {"C:\\" + a244 + "a", "\\\\?\\C:\\" + a244 + "a"},
        {"C:\\" + d + "\\f", "\\\\?\\C:\\" + d + "\\f"},
        {"C:/" + d + "/./x/../f", "\\\\?\\C:\\" + d + "\\f"},
        {"C:\\" + d + "\\sub\\", "\\\\?\\C:\\" + d + "\\sub\\"},
        {"\\\\server\\share\\" + d, "\\\\?\\UNC\\server\\share\\" + d},
        {"//server/share/" + d + "/../" + d + "/f", "\\\\?\\UNC\\server\\share\\" + d + "\\f"},
        {d + "\\f", "\\\\?\\C:\\windows\\" + d + "\\f"},
        {"..\\" + d + "\\.", "\\\\?\\C:\\" + d},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
        {"C:\\données\\отчёт 😀", "\\\\?\\C:\\données\\отчёт 😀"},
        // Names as they are: the system's resolving would drop a trailing dot or blank.
        {"C:\\stage\\lib.dat.", "\\\\?\\C:\\stage\\lib.dat."},
        {"C:\\stage.\\name \\x", "\\\\?\\C:\\stage.\\name \\x"},
        {"stage\\lib.dat.", "\\\\?\\C:\\windows\\stage\\lib.dat."},
        {"C:\\a\\..\\stage\\lib.dat.", "\\\\?\\C:\\stage\\lib.dat."},
        {"\\stage\\lib.dat.", "\\\\?\\C:\\stage\\lib.dat."},
        {"C:stage\\lib.dat.", "\\\\?\\C:\\windows\\stage\\lib.dat."},
        {"C:\\a\\\\b", "\\\\?\\C:\\a\\b"},
        {"C:\\", "\\\\?\\C:\\"},
        // A drive in the device form is that drive's path; other devices stay as they are.
        {"\\\\.\\C:\\x\\..\\y.", "\\\\?\\C:\\y."},
        {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
    };
    for (const auto& c : kCases) {
        WidePath path(c.path.c_str());
        ASSERT_NE(path.Get(), nullptr) << c.path;
        EXPECT_TRUE(path.Get() == Wide(c.expected)) << c.path;
    }
    SetLastError(0);
    EXPECT_EQ(WidePath("C:\\bad\xff\xfe").Get(), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    SetCurrentDirectoryA(szOld);
}

// A name that reaches the code page (UTF-8 here) with an unpaired surrogate is refused, never
// made U+FFFD: two such names would become one. Wine cannot make such a file, so the
// conversion is tested itself, measuring and writing, with and without the terminator.
TEST(WinWidePath, NarrowFormRefusesAnUnpairedSurrogate) {
    const struct {
        const char* pszName;
        std::wstring text;
        std::string narrow;  // empty: refused
    } kCases[] = {
        {"plain", L"lib.dat", "lib.dat"},
        {"a pair", L"a\xD83D\xDE00" L"b", "a\xF0\x9F\x98\x80" "b"},
        {"a high surrogate alone", L"a\xD83D" L"b", ""},
        {"a low surrogate alone", L"a\xDE00" L"b", ""},
        {"the pair reversed", L"a\xDE00\xD83D" L"b", ""},
        {"a high surrogate at the end", L"ab\xD800", ""},
        {"a low surrogate first", L"\xDFFF" L"ab", ""},
        {"two high surrogates", L"\xD800\xD800\xDC00", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        for (int cch : {(int)c.text.size(), -1}) {
            int nWithEnd = cch < 0 ? 1 : 0;
            char sz[64];
            memset(sz, '#', sizeof sz);
            SetLastError(0);
            int nMeasured = NarrowInto(c.text.c_str(), cch, nullptr, 0);
            int nWritten = NarrowInto(c.text.c_str(), cch, sz, (int)sizeof sz);
            if (c.narrow.empty()) {
                EXPECT_EQ(nMeasured, -1);
                EXPECT_EQ(nWritten, -1);
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
            } else {
                EXPECT_EQ(nMeasured, (int)c.narrow.size() + nWithEnd);
                ASSERT_EQ(nWritten, (int)c.narrow.size() + nWithEnd);
                EXPECT_EQ(std::string(sz, c.narrow.size()), c.narrow);
                EXPECT_EQ(sz[nWritten], '#');
            }
        }
    }
}

TEST(WinFileSystem, ExaminesTheSystemFolders) {
    EXPECT_EQ(ExamineEntry("C:\\windows"), kEntryFolder);
    EXPECT_EQ(ExamineEntry("C:\\windows\\system32\\kernel32.dll"), kEntryFile);
    EXPECT_EQ(ExamineEntry("C:\\no such thing"), kEntryMissing);
    EXPECT_EQ(ExamineEntry(""), kEntryMissing);
}

// Sizes beyond 32 bits come through whole: a sparse file of 5 GiB and a byte takes no room.
TEST(WinFileSystem, ExaminesSizes) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    std::string file = std::string(szTemp) + "orvex-size-" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 5LL * 1024 * 1024 * 1024 + 1;
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
    DWORD64 nBig = 0;
    EntryKind big = ExamineEntry(file.c_str(), &nBig);
    DeleteFileW(Wide(file).c_str());
    EXPECT_EQ(big, kEntryFile);
    EXPECT_EQ(nBig, 5ULL * 1024 * 1024 * 1024 + 1);
    DWORD64 nDll = 0;
    EXPECT_EQ(ExamineEntry("C:\\windows\\system32\\kernel32.dll", &nDll), kEntryFile);
    EXPECT_GT(nDll, 0u);
}

// The identity checks take the 128-bit ids where the system gives them (Wine 8 does), and
// fall back to the 64-bit index only when one side has no such id.
TEST(WinFileIdentity, TellsFilesApartByTheirFullIds) {
    HANDLE hWindows = CreateFileW(L"C:\\windows", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE hAgain = CreateFileW(L"C:\\WINDOWS\\.", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE hSystem = CreateFileW(L"C:\\windows\\system32", FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity windows, again, system;
    bool bAsked = IdentityOfHandle(hWindows, windows) && IdentityOfHandle(hAgain, again) && IdentityOfHandle(hSystem, system);
    FILE_ID_INFO full;
    bool bFull = GetFileInformationByHandleEx(hWindows, FileIdInfo, &full, sizeof full) != FALSE;
    CloseHandle(hWindows);
    CloseHandle(hAgain);
    CloseHandle(hSystem);
    ASSERT_TRUE(bAsked);
    ASSERT_TRUE(bFull) << "FileIdInfo under Wine 8";
    EXPECT_TRUE(windows.b128);
    EXPECT_EQ(windows.nVolume128, full.VolumeSerialNumber);
    EXPECT_EQ(std::string((const char*)windows.ab128, 16), std::string((const char*)full.FileId.Identifier, 16));
    EXPECT_TRUE(SameIdentity(windows, again));
    EXPECT_FALSE(SameIdentity(windows, system));

    // ReFS: one 64-bit index for two files that differ in the upper half of their ids.
    FileIdentity a = windows, b = windows;
    b.ab128[15] ^= 1;
    const struct {
        const char* pszWhat;
        BOOL bA128, bB128;
        bool bSame;
    } kCases[] = {
        {"both with full ids", TRUE, TRUE, false},
        {"one side without", TRUE, FALSE, true},
        {"the other side without", FALSE, TRUE, true},
        {"neither", FALSE, FALSE, true},
    };
    for (const auto& c : kCases) {
        a.b128 = c.bA128;
        b.b128 = c.bB128;
        EXPECT_EQ(SameIdentity(a, b) != FALSE, c.bSame) << c.pszWhat;
    }
    b = windows;
    b.nIndex ^= 1;
    EXPECT_TRUE(SameIdentity(windows, b)) << "the full ids decide when both have them";
    b.b128 = FALSE;
    EXPECT_FALSE(SameIdentity(windows, b));

    // One file number on two volumes is two files, whichever ids decide.
    for (BOOL b128 : {TRUE, FALSE}) {
        a = b = windows;
        a.b128 = b.b128 = b128;
        b.dwVolume ^= 1;
        b.nVolume128 ^= 1;
        EXPECT_FALSE(SameIdentity(a, b)) << (b128 ? "128-bit ids" : "64-bit ids") << ": only the volume differs";
    }
}

// The system's variables through userenv.dll, loaded from the system folder alone. Wine takes
// the process's environment even without a token, so which variables are read is shown
// natively, through the stand-in; here, that the call is made and its limits hold.
TEST(WinSystemVariables, ExpandsThroughTheSystemsUserenv) {
    CString str;
    EXPECT_EQ(ExpandSystemVariables("%SystemRoot%\\ORVEX", 780, str), 0u);
    EXPECT_STREQ(str, "C:\\windows\\ORVEX");
    EXPECT_EQ(ExpandSystemVariables("%NoSuchVariableHere%\\x", 780, str), 0u);
    EXPECT_STREQ(str, "%NoSuchVariableHere%\\x");
    EXPECT_EQ(ExpandSystemVariables("%SystemRoot%", 10, str), (DWORD)ERROR_INSUFFICIENT_BUFFER) << "C:\\windows needs 11 bytes";
    EXPECT_EQ(ExpandSystemVariables("%SystemRoot%", 11, str), 0u);
    EXPECT_STREQ(str, "C:\\windows");
    HMODULE h = GetModuleHandleW(L"userenv.dll");
    ASSERT_NE(h, nullptr);
    wchar_t szModule[MAX_PATH], szSystem[MAX_PATH];
    GetModuleFileNameW(h, szModule, MAX_PATH);
    UINT n = GetSystemDirectoryW(szSystem, MAX_PATH);
    EXPECT_EQ(CompareStringOrdinal(szModule, (int)n, szSystem, (int)n, TRUE), CSTR_EQUAL) << Utf8(szModule);
}

// The user's free space of a folder's volume and its cluster size, as the system gives them.
TEST(WinVolumeSpace, ReadsAFoldersVolume) {
    for (const char* pszFolder : {"C:\\windows", "C:\\windows\\", "C:\\", "C:/windows/system32"}) {
        VolumeSpace space = ReadVolumeSpace(pszFolder);
        ULARGE_INTEGER available;
        ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr));
        EXPECT_TRUE(space.bRead) << pszFolder;
        // The disk is shared with other work: the two readings are close, not equal.
        EXPECT_LT(space.nFreeBytes > available.QuadPart ? space.nFreeBytes - available.QuadPart
                                                        : available.QuadPart - space.nFreeBytes,
                  256ULL * 1024 * 1024)
            << pszFolder;
        EXPECT_GE(space.nClusterBytes, 512u) << pszFolder;
        EXPECT_EQ(space.nClusterBytes & (space.nClusterBytes - 1), 0u) << pszFolder << ": a power of two";
    }
    VolumeSpace missing = ReadVolumeSpace("C:\\no such folder");
    EXPECT_FALSE(missing.bRead);
    EXPECT_TRUE(missing.dwError == ERROR_FILE_NOT_FOUND || missing.dwError == ERROR_PATH_NOT_FOUND) << missing.dwError;
    EXPECT_FALSE(ReadVolumeSpace("Q:\\").bRead) << "no such drive";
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
        HANDLE h = CreateFileW(Wide(std::string(szPath) + "\\" + pszName).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
    void Delete(const char* pszName) { DeleteFileW(Wide(std::string(szPath) + "\\" + pszName).c_str()); }
};

std::string Repeat(const std::string& s, int n) {
    std::string r;
    while (n--) r += s;
    return r;
}

// Near the file system's longest name, in three bytes a character.
TEST(WinFileFind, HandsNamesInEveryScriptBackAsTheyAre) {
    Scratch s;
    const std::vector<std::string> kNames = {"café.qxb", "Отчёт.qxb", "ファイル.qxb", "emoji 😀.qxb", Repeat("名", 80) + ".qxb"};
    std::vector<std::string> names;
    for (const std::string& n : kNames) s.File(n.c_str());
    CFileFind find;
    ASSERT_TRUE(find.FindFile((std::string(s.szPath) + "\\*.qxb").c_str(), 0));
    for (BOOL bMore = TRUE; bMore;) {
        bMore = find.FindNextFileA();
        names.push_back((const char*)find.GetFileName());
    }
    for (const std::string& n : kNames) s.Delete(n.c_str());
    std::vector<std::string> expected = kNames;
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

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
// The system's answers that mean no (more) entries are no error; any other is kept.
TEST(WinFileFind, SaysWhyTheListingEnded) {
    Scratch s;
    s.File("only");
    const std::string kFolder = s.szPath;
    const struct {
        std::string pattern;
        BOOL bFirst;
        DWORD dwError;
    } kCases[] = {
        {kFolder + "\\*", TRUE, 0},  // ends with ERROR_NO_MORE_FILES
        {kFolder + "\\*.none", FALSE, 0},  // ERROR_FILE_NOT_FOUND: nothing matched
        {kFolder + "\\missing\\*", FALSE, ERROR_PATH_NOT_FOUND},
        {kFolder + "\\bad\xff\\*", FALSE, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto& c : kCases) {
        CFileFind find;
        EXPECT_EQ(find.FindFile(c.pattern.c_str(), 0), c.bFirst) << c.pattern;
        while (find.FindNextFileA()) EXPECT_EQ(find.GetListingError(), 0u);
        EXPECT_EQ(find.GetListingError(), c.dwError) << c.pattern;
    }
    s.Delete("only");
}
// ---------------------------------------------------------------- paths another logon session can reach

// Stands in for mpr.dll's call: N: is a network drive of \\server\share, and a long share name
// makes the first answer too small.
DWORD WINAPI FakeUniversalName(LPCWSTR pszPath, DWORD dwLevel, LPVOID pBuffer, LPDWORD pcb) {
    std::wstring path = pszPath;
    if (dwLevel != UNIVERSAL_NAME_INFO_LEVEL || path.size() < 3 || (path[0] | 0x20) != L'n') return ERROR_NOT_CONNECTED;
    std::wstring unc = L"\\\\server\\" + std::wstring(3000, L's') + path.substr(2);
    DWORD cbNeeded = (DWORD)(sizeof(UNIVERSAL_NAME_INFOW) + (unc.size() + 1) * sizeof(wchar_t));
    if (*pcb < cbNeeded) {
        *pcb = cbNeeded;
        return ERROR_MORE_DATA;
    }
    auto* pInfo = static_cast<UNIVERSAL_NAME_INFOW*>(pBuffer);
    pInfo->lpUniversalName = reinterpret_cast<wchar_t*>(pInfo + 1);
    std::copy(unc.c_str(), unc.c_str() + unc.size() + 1, pInfo->lpUniversalName);
    return NO_ERROR;
}

std::wstring Reachable(const wchar_t* pszPath) {
    WideText out;
    EXPECT_TRUE(ReachablePath(pszPath, out, FakeUniversalName));
    return out.Get();
}

TEST(WinReachablePath, ANetworkDriveBecomesItsUncPathAndOtherPathsStay) {
    EXPECT_EQ(Reachable(L"N:\\ORVEX\\launcher.exe"), L"\\\\server\\" + std::wstring(3000, L's') + L"\\ORVEX\\launcher.exe");
    EXPECT_EQ(Reachable(L"C:\\ORVEX\\launcher.exe"), L"C:\\ORVEX\\launcher.exe");
    EXPECT_EQ(Reachable(L"\\\\server\\share\\launcher.exe"), L"\\\\server\\share\\launcher.exe");
}

// A subst drive as the system defines one (DefineDosDeviceW, as subst does): its letter gives
// way to the folder, also through a second subst drive that stands for a folder on the first.
TEST(WinReachablePath, ASubstDriveBecomesTheFolderThatItStandsFor) {
    const wchar_t* kFirst = L"Q:";
    const wchar_t* kSecond = L"R:";
    ASSERT_EQ(GetFileAttributesW(L"Q:\\"), INVALID_FILE_ATTRIBUTES) << "Q: is taken";
    ASSERT_EQ(GetFileAttributesW(L"R:\\"), INVALID_FILE_ATTRIBUTES) << "R: is taken";
    ASSERT_TRUE(DefineDosDeviceW(0, kFirst, L"C:\\ORVEX share\\tools"));
    ASSERT_TRUE(DefineDosDeviceW(0, kSecond, L"Q:\\nested\\"));
    EXPECT_EQ(Reachable(L"Q:\\launcher.exe"), L"C:\\ORVEX share\\tools\\launcher.exe");
    EXPECT_EQ(Reachable(L"R:\\bin\\launcher.exe"), L"C:\\ORVEX share\\tools\\nested\\bin\\launcher.exe");
    EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, kSecond, nullptr));
    EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, kFirst, nullptr));
    EXPECT_EQ(Reachable(L"Q:\\launcher.exe"), L"Q:\\launcher.exe") << "gone again";
}
// The copy's threads: every item of a pass or a queue done exactly once, on several threads
// where there are enough of them and on the caller's alone where there are few; a queue takes
// items again after Finish, and a side task has ended when Wait returns.
TEST(WinWorkers, EachItemOnceOnSeveralThreadsWhereThereAreMany) {
    for (DWORD nItems : {0u, 10u, 5000u}) {
        SCOPED_TRACE(nItems);
        std::vector<std::atomic<int>> done(nItems);
        std::vector<DWORD> threads(nItems);
        ForEachOnWorkers(nItems, [&](DWORD i) {
            done[i]++;
            threads[i] = GetCurrentThreadId();
            if (i % 64 == 0) Sleep(1);  // so that the other threads take their share
        });
        for (DWORD i = 0; i < nItems; i++) EXPECT_EQ(done[i].load(), 1) << i;
        std::set<DWORD> seen(threads.begin(), threads.end());
        if (nItems > 1000) EXPECT_GT(seen.size(), 1u);
        else if (nItems) EXPECT_EQ(seen, std::set<DWORD>{GetCurrentThreadId()});
    }
}

TEST(WinWorkers, AQueueDoesEveryItemByItsFinishAndTakesItemsAgain) {
    struct Item {
        std::atomic<int> nDone{0};
        DWORD dwThread = 0;
    };
    auto pfn = [](void*, void* p) {
        Item& item = *static_cast<Item*>(p);
        item.nDone++;
        item.dwThread = GetCurrentThreadId();
    };
    CWorkQueue queue(pfn, nullptr);
    for (int nItems : {3000, 5}) {
        SCOPED_TRACE(nItems);
        std::vector<Item> items(nItems);
        for (Item& item : items) ASSERT_TRUE(queue.Add(&item));
        queue.Finish();
        std::set<DWORD> seen;
        for (Item& item : items) {
            EXPECT_EQ(item.nDone.load(), 1);
            seen.insert(item.dwThread);
        }
        if (nItems < 64) EXPECT_EQ(seen, std::set<DWORD>{GetCurrentThreadId()}) << "a few items wait for Finish";
    }
}

TEST(WinWorkers, ASideTaskHasEndedWhenWaitReturns) {
    struct Job {
        std::atomic<bool> bDone{false};
        DWORD dwThread = 0;
    } job;
    CSideTask task;
    task.Start(
        [](void* p) {
            Sleep(50);
            static_cast<Job*>(p)->dwThread = GetCurrentThreadId();
            static_cast<Job*>(p)->bDone = true;
        },
        &job);
    task.Wait();
    EXPECT_TRUE(job.bDone);
    EXPECT_NE(job.dwThread, GetCurrentThreadId());
}
}  // namespace
