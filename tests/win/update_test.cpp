// The tree walks and the installation lookup of update mode against the real Win32 API,
// under Wine: files held open without sharing, Linux symbolic links seen through Wine,
// the overlap check with Windows spellings, and the registry's own answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// The print spooler's DeleteForm, which the full windows.h brings, is no name of ours.
#undef DeleteForm
#include "CFolder.h"
#include "Elevation.h"
#include "FileReplace.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "KnownFolders.h"
#include "Log.h"
#include "SpaceCheck.h"
#include "StagingGuard.h"
#include "StagingHold.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "UserRights.h"
#include "Utf16.h"

namespace {
using Tree = std::vector<std::string>;

Tree Sorted(Tree t) {
    std::sort(t.begin(), t.end());
    return t;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// "Z:\tmp\x" is "/tmp/x" on the Linux side.
std::string UnixPath(const std::string& path) {
    std::string s = path.substr(2);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Starts a Linux program: Wine runs a file that is no Windows program as a Unix process. It
// cannot be waited for, so callers poll for its effect.
bool RunUnix(std::string commandLine) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool WaitFor(bool bWanted, const std::string& path) {
    for (int i = 0; i < 500; i++) {
        if (Exists(path) == bWanted) return true;
        Sleep(10);
    }
    return false;
}

// A Linux symbolic link made from the Linux side (Wine's CreateSymbolicLinkA makes none).
bool MakeUnixLink(const std::string& link, const std::string& target) {
    return RunUnix("Z:\\bin\\ln -s \"" + target + "\" \"" + UnixPath(link) + "\"") && WaitFor(true, link);
}

// The prefixed form of a plain absolute path, so that a name ending in a dot stays itself.
std::wstring Exact(const std::string& path) {
    bool bPlain = path.size() > 3 && path[1] == ':' && path[2] == '\\' && path.find("\\.") == std::string::npos &&
                  path.find('/') == std::string::npos;
    return bPlain ? L"\\\\?\\" + Wide(path) : Wide(path);
}

void MakeFolders(const std::string& path) {
    for (size_t i = 3; i <= path.size(); i++)
        if (i == path.size() || path[i] == '\\') CreateDirectoryW(Exact(path.substr(0, i)).c_str(), nullptr);
}

// A fresh folder below Z:\tmp per case, so that its Linux path is known. Removed by the
// Linux rm at the end, which never goes through a link.
class WinTempDir {
public:
    // below: a path inside the fresh folder that the case works in instead.
    explicit WinTempDir(const std::string& below = "") {
        static int s_n = 0;
        m_base = "Z:\\tmp\\orvex-wintest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_n);
        m_path = below.empty() ? m_base : m_base + "\\" + below;
        MakeFolders(m_path);
    }
    ~WinTempDir() {
        if (RunUnix("Z:\\bin\\rm -rf " + UnixPath(m_base))) WaitFor(false, m_base);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const {
        std::string s = m_path + "\\" + rel;
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

private:
    std::string m_base;
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteWideFile(Exact(path), data)) << path; }

std::string ReadFile(const std::string& path) { return ReadWideFile(Exact(path)); }

// Same notation as the native tests: "a/b=text", "a/", "a/l -> <Windows path of the target>".
void BuildTree(const WinTempDir& dir, std::initializer_list<std::string> entries) {
    for (const std::string& e : entries) {
        size_t nArrow = e.find(" -> ");
        if (nArrow != std::string::npos) {
            std::string link = dir / e.substr(0, nArrow);
            MakeFolders(link.substr(0, link.rfind('\\')));
            ASSERT_TRUE(MakeUnixLink(link, UnixPath(e.substr(nArrow + 4)))) << e;
        } else if (e.back() == '/') {
            MakeFolders(dir / e.substr(0, e.size() - 1));
        } else {
            size_t nEq = e.find('=');
            std::string path = dir / e.substr(0, nEq);
            MakeFolders(path.substr(0, path.rfind('\\')));
            WriteFile(path, e.substr(nEq + 1));
        }
    }
}

// Every entry below a folder, sorted: "a/" for a folder, "a=text" for a file, "a@" for an
// entry with the reparse attribute, which is never entered.
void SnapshotInto(const std::string& folder, const std::string& prefix, Tree& out) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Exact(folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = Utf8(data.cFileName);
        if (name == "." || name == "..") continue;
        std::string rel = prefix + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            out.push_back(rel + "@");
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(rel + "/");
            SnapshotInto(folder + "\\" + name, rel + "/", out);
        } else {
            out.push_back(rel + "=" + ReadFile(folder + "\\" + name));
        }
    } while (FindNextFileW(h, &data));
    FindClose(h);
}

Tree Snapshot(const std::string& folder) {
    Tree out;
    SnapshotInto(folder, "", out);
    return Sorted(out);
}

// A handle that holds a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a folder) open.
class Held {
public:
    Held(const std::string& path, DWORD dwShare, DWORD dwFlags = FILE_ATTRIBUTE_NORMAL)
        : m_h(CreateFileW(Wide(path).c_str(), GENERIC_READ, dwShare, nullptr, OPEN_EXISTING, dwFlags, nullptr)) {}
    ~Held() { Release(); }
    bool Ok() const { return m_h != INVALID_HANDLE_VALUE; }
    void Release() {
        if (Ok()) CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_h;
};

// ---------------------------------------------------------------- files held open

// A replacement's steps through the files' own handles, as the copy takes them: a new file
// kept open as it was written, which nothing else may open meanwhile; the old file opened as a
// copy over it would open it and renamed aside; renames that replace nothing; the deletes.
TEST(WinFolder, AReplacementRenamesAndDeletesTheFilesThroughTheirOwnHandles) {
    WinTempDir dir;
    BuildTree(dir, {"d/t=old", "d/+orvex9=taken", "src=new"});
    CFolder source, kept, old;
    ASSERT_TRUE(source.OpenPath((dir / "src").c_str(), 0));
    ASSERT_TRUE(source.CopyToNew((dir / "d\\+orvex1").c_str(), &kept));
    EXPECT_FALSE(Held(dir / "d/+orvex1", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).Ok());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CFolder again;
    EXPECT_FALSE(source.CopyToNew((dir / "d\\+orvex9").c_str(), &again));
    EXPECT_TRUE(IsNameTaken(GetLastError())) << GetLastError();

    ASSERT_TRUE(old.OpenTarget((dir / "d\\t").c_str(), FALSE));
    EXPECT_FALSE(old.RenameTo((dir / "d\\+orvex9").c_str()));
    EXPECT_TRUE(IsNameTaken(GetLastError())) << GetLastError();
    ASSERT_TRUE(old.RenameTo((dir / "d\\+orvex2").c_str()));
    EXPECT_FALSE(kept.RenameTo((dir / "d\\+orvex2").c_str()));
    EXPECT_TRUE(IsNameTaken(GetLastError())) << GetLastError();
    ASSERT_TRUE(kept.RenameTo((dir / "d\\t").c_str()));
    EXPECT_TRUE(kept.Close());
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"d/", "d/+orvex2=old", "d/+orvex9=taken", "d/t=new", "src=new"}));
    EXPECT_TRUE(old.Delete());
    old.Close();
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"d/", "d/+orvex9=taken", "d/t=new", "src=new"}));

    // A target that another program holds without sharing deletion, or writing, is refused
    // with 32, as a copy over it would be, or its rename aside; a missing one says so.
    for (DWORD dwShare : {(DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE), (DWORD)(FILE_SHARE_READ | FILE_SHARE_DELETE)}) {
        Held held(dir / "d/t", dwShare);
        ASSERT_TRUE(held.Ok());
        EXPECT_FALSE(old.OpenTarget((dir / "d\\t").c_str(), FALSE)) << dwShare;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << dwShare;
    }
    EXPECT_FALSE(old.OpenTarget((dir / "d\\gone").c_str(), FALSE));
    EXPECT_TRUE(IsMissing(GetLastError())) << GetLastError();

    // The folder opened by its path lists what it holds; a file is no folder.
    CFolder folder;
    ASSERT_TRUE(folder.OpenFolder((dir / "d").c_str()));
    std::vector<std::string> names;
    CFolder::Entry e;
    while (folder.Next(&e)) names.push_back(e.szName);
    EXPECT_EQ(folder.ListingError(), 0u);
    EXPECT_EQ(Sorted(names), Sorted({"+orvex9", "t"}));
    EXPECT_FALSE(folder.OpenFolder((dir / "src").c_str()));
}

// A child folder made relative to its parent's handle only where nothing has its name: a
// folder, a file or a link already there is left as it is, and nothing is made through a link.
TEST(WinFolder, AChildFolderIsMadeOnlyWhereNothingHasItsName) {
    WinTempDir dir;
    BuildTree(dir, {"parent/file=f", "parent/folder/", "outside/", "parent/link -> " + dir / "outside"});
    CFolder parent;
    ASSERT_TRUE(parent.OpenFolder((dir / "parent").c_str()));
    CFolder made;
    ASSERT_TRUE(made.MakeChild(parent, "new")) << GetLastError();
    EXPECT_TRUE(made.IsFolder());
    CFolder::Entry e;
    EXPECT_FALSE(made.Next(&e)) << "a new folder lists nothing";
    EXPECT_EQ(made.ListingError(), 0u);
    for (const char* pszTaken : {"new", "file", "folder", "link"}) {
        CFolder again;
        EXPECT_FALSE(again.MakeChild(parent, pszTaken)) << pszTaken;
        EXPECT_TRUE(IsNameTaken(GetLastError())) << pszTaken << ": " << GetLastError();
    }
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"outside/", "parent/", "parent/file=f", "parent/folder/",
                                            "parent/link@", "parent/new/"}));
}

// Without the user's token of a waiting first run there is nobody's rights to judge by.
TEST(WinUserRights, NoUsersTokenGivesNoAnswer) {
    WinTempDir dir;
    BuildTree(dir, {"f=1"});
    UserRights r = RightsOfUser((dir / "f").c_str(), kRightWrite, TRUE);
    EXPECT_FALSE(r.bKnown);
    EXPECT_EQ(r.dwError, (DWORD)ERROR_NO_TOKEN);
}

// The one-step replacement's calls, as the commit takes them: the old file's second name made
// through its checked handle, the POSIX rename over it (which needs every handle to share
// deletion), the classic one (which needs every handle to the target closed), and the two-step
// way out that a held target leaves. Each answer is printed, as this system gave it.
TEST(WinFolder, TheOneStepReplacementAsThisSystemAnswersIt) {
    WinTempDir dir;
    BuildTree(dir, {"d/t=old", "src=new", "d/r=read-only old", "d/h=held old"});
    CFolder source, kept, old;
    ASSERT_TRUE(source.OpenPath((dir / "src").c_str(), 0));
    ASSERT_TRUE(source.CopyToNew((dir / "d\\+orvex1").c_str(), &kept));
    ASSERT_TRUE(old.OpenTarget((dir / "d\\t").c_str(), FALSE));
    EXPECT_FALSE(old.IsReadOnly());
    BOOL bLinked = old.LinkTo((dir / "d\\+orvex2").c_str());
    printf("link through the checked handle: %s %lu\n", bLinked ? "made" : "refused", bLinked ? 0ul : GetLastError());
    DWORD dwFlags = 0;
    wchar_t szRoot[MAX_PATH];
    if (GetVolumePathNameW(Wide(dir.Path()).c_str(), szRoot, MAX_PATH) &&
        GetVolumeInformationW(szRoot, nullptr, 0, nullptr, nullptr, &dwFlags, nullptr, 0))
        printf("FILE_SUPPORTS_HARD_LINKS: %s\n", (dwFlags & FILE_SUPPORTS_HARD_LINKS) ? "set" : "not set");
    BOOL bPosix = kept.ReplaceTo((dir / "d\\t").c_str(), TRUE);
    DWORD dwPosix = bPosix ? 0 : GetLastError();
    printf("POSIX rename over the target, its check handle open: %s %lu\n", bPosix ? "done" : "refused", dwPosix);
    EXPECT_TRUE(bPosix || IsUnsupportedAnswer(dwPosix) || IsReplaceRefused(dwPosix)) << dwPosix;
    if (!bPosix) {
        BOOL bClassic = kept.ReplaceTo((dir / "d\\t").c_str(), FALSE);
        DWORD dwClassic = bClassic ? 0 : GetLastError();
        printf("classic rename over the target, its check handle open: %s %lu\n", bClassic ? "done" : "refused", dwClassic);
        EXPECT_TRUE(bClassic || IsReplaceRefused(dwClassic)) << dwClassic;
        old.Close();
        if (!bClassic) {
            EXPECT_TRUE(kept.ReplaceTo((dir / "d\\t").c_str(), FALSE)) << GetLastError();
        }
    }
    EXPECT_TRUE(kept.Close());
    old.Close();
    if (bLinked) {
        EXPECT_EQ(Snapshot(dir / "d"), Sorted({"+orvex2=old", "h=held old", "r=read-only old", "t=new"}));
    }

    // A read-only target says so, whether the system opened it for writing (root under Wine
    // may write it, and replace it too) or for deletion alone.
    ASSERT_TRUE(SetFileAttributesW(Wide(dir / "d/r").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE hWrite = CreateFileW(Wide(dir / "d/r").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    bool bWritable = hWrite != INVALID_HANDLE_VALUE;
    if (bWritable) CloseHandle(hWrite);
    ASSERT_TRUE(old.OpenTarget((dir / "d\\r").c_str(), FALSE));
    EXPECT_TRUE(old.IsReadOnly());
    printf("a read-only target opened for writing: %s\n", bWritable ? "allowed" : "refused");
    old.Close();
    ASSERT_TRUE(source.OpenPath((dir / "src").c_str(), 0));
    ASSERT_TRUE(source.CopyToNew((dir / "d\\+orvex3").c_str(), &kept));
    BOOL bReadOnly = kept.ReplaceTo((dir / "d\\r").c_str(), FALSE);
    printf("classic rename over a read-only target: %s %lu\n", bReadOnly ? "done" : "refused", bReadOnly ? 0ul : GetLastError());
    kept.Close();

    // Another program holds the target, sharing everything: the classic rename is refused, and
    // the two steps still go.
    {
        Held held(dir / "d/h", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(held.Ok());
        ASSERT_TRUE(source.OpenPath((dir / "src").c_str(), 0));
        ASSERT_TRUE(source.CopyToNew((dir / "d\\+orvex4").c_str(), &kept));
        BOOL bHeld = kept.ReplaceTo((dir / "d\\h").c_str(), FALSE);
        DWORD dwHeld = bHeld ? 0 : GetLastError();
        printf("classic rename over a target that another program holds sharing all: %s %lu\n", bHeld ? "done" : "refused", dwHeld);
        if (!bHeld) {
            EXPECT_TRUE(IsReplaceRefused(dwHeld)) << dwHeld;
            ASSERT_TRUE(old.OpenTarget((dir / "d\\h").c_str(), FALSE));
            EXPECT_TRUE(old.RenameTo((dir / "d\\+orvex5").c_str())) << GetLastError();
            EXPECT_TRUE(kept.RenameTo((dir / "d\\h").c_str())) << GetLastError();
            old.Close();
        }
        kept.Close();
    }
    BOOL bFlushed = FlushVolumeOf(dir.Path().c_str());
    printf("volume flush: %s %lu\n", bFlushed ? "done" : "refused", bFlushed ? 0ul : GetLastError());
}

// A path opened through a listing: the entry found must be the one named, in any case or by
// its short name, never the first that a pattern matches (the listing takes > as one under Wine).
TEST(WinFolder, APathOpensOnlyTheEntryOfThatNameOrItsShortName) {
    WinTempDir dir;
    BuildTree(dir, {"other_data/file=f", "Projekt.qxbak=p"});
    wchar_t szShort[MAX_PATH];
    ASSERT_NE(GetShortPathNameW(Wide(dir / "other_data").c_str(), szShort, MAX_PATH), 0u);
    std::string shortName = Utf8(szShort);
    ASSERT_NE(shortName, dir / "other_data");
    for (std::string ok : {dir / "other_data", dir / "OTHER_DATA", shortName, dir / "Projekt.qxbak"}) {
        CFolder f;
        EXPECT_TRUE(f.OpenPath(ok.c_str(), 0)) << ok << ": " << GetLastError();
    }
    for (std::string pattern : {dir / "other*", dir / "oth?r_data", dir / "*_data", dir / "ot*ta", dir / "other_dat>",
                                dir / "*.qxb", dir / "*"}) {
        CFolder f;
        EXPECT_FALSE(f.OpenPath(pattern.c_str(), 0)) << pattern;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME) << pattern;
        EXPECT_EQ(f.RefusedWhy(), nullptr) << pattern;
    }
}

TEST(WinRemoveTree, FileHeldOpenWithoutSharingKeepsItsFoldersAndEverythingElseGoes) {
    WinTempDir dir;
    BuildTree(dir, {"tree/a=1", "tree/sub/b=2", "tree/sub/held/h=x", "tree/sub/held/other=o", "tree/sub/z/c=3",
                    "tree/y/d=4", "tree/y/e/", "keep=k"});
    Held held(dir / "tree/sub/held/h", 0);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(RemoveTree((dir / "tree").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"keep=k", "tree/", "tree/sub/", "tree/sub/held/", "tree/sub/held/h=<unreadable>"}));
    held.Release();
    EXPECT_TRUE(RemoveTree((dir / "tree\\").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"keep=k"});
}

TEST(WinRemoveTree, FileAloneHeldOpenGivesFalse) {
    WinTempDir dir;
    BuildTree(dir, {"f=1"});
    Held held(dir / "f", 0);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(RemoveTree((dir / "f").c_str()));
    held.Release();
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"f=1"});
    EXPECT_TRUE(RemoveTree((dir / "f").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{});
}

TEST(WinRemoveTree, EmptyFolderHeldOpenWithoutSharingGivesFalse) {
    WinTempDir dir;
    BuildTree(dir, {"parent/empty/"});
    Held held(dir / "parent/empty", 0, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(held.Ok());
    if (RemoveDirectoryA((dir / "parent/empty").c_str())) GTEST_SKIP() << "this system removes a folder held open";
    EXPECT_FALSE(RemoveTree((dir / "parent/empty").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "parent").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"parent/", "parent/empty/"}));
    held.Release();
    EXPECT_TRUE(RemoveTree((dir / "parent").c_str()));
}

TEST(WinCopyTree, TargetFileHeldOpenFailsAndNothingIsCopied) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=1", "src/sub/b=2", "src/sub/c=new", "src/sub/d/e=4", "src/z=5", "dst/sub/c=old"});
    Held held(dir / "dst/sub/c", 0);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    held.Release();
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"sub/", "sub/c=old"}));
    // Let go, and a new call copies everything.
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"a=1", "sub/", "sub/b=2", "sub/c=new", "sub/d/", "sub/d/e=4", "z=5"}));
}

// Another program's hold that ends 300 ms after Start, within the second that a walk waits for
// each entry.
class ReleasedSoon {
public:
    explicit ReleasedSoon(Held& held) : m_held(held) {}
    ~ReleasedSoon() { Join(); }
    void Start() {
        m_thread = std::thread([this] {
            Sleep(300);
            m_held.Release();
        });
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    Held& m_held;
    std::thread m_thread;
};

TEST(WinTreeWalks, AHoldThatEndsWithinTheWindowIsWaitedFor) {
    struct Case {
        const char* name;
        const char* held;
        DWORD dwShare;
        bool bCopy;
    };
    const Case kCases[] = {
        {"removal: a file held without sharing", "tree/sub/h", 0, false},
        {"copy: the staged file held without sharing", "src/sub/h", 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WinTempDir dir;
        BuildTree(dir, {"tree/a=1", "tree/sub/h=x", "tree/sub/z/c=3", "src/sub/h=new", "src/b=2", "dst/sub/h=old", "keep=k"});
        Held held(dir / c.held, c.dwShare);
        ASSERT_TRUE(held.Ok());
        ReleasedSoon release(held);
        release.Start();
        if (c.bCopy) {
            EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
        } else {
            EXPECT_TRUE(RemoveTree((dir / "tree").c_str()));
        }
        release.Join();
        Tree after = {"keep=k", "src/", "src/sub/", "src/sub/h=new", "src/b=2", "dst/", "dst/sub/"};
        after.push_back(c.bCopy ? "dst/sub/h=new" : "dst/sub/h=old");
        if (c.bCopy) {
            after.push_back("dst/b=2");
            for (const char* e : {"tree/", "tree/a=1", "tree/sub/", "tree/sub/h=x", "tree/sub/z/", "tree/sub/z/c=3"}) after.push_back(e);
        }
        EXPECT_EQ(Snapshot(dir.Path()), Sorted(after));
    }
}

// A file held with every sharing is deleted, but stays pending until the other handle closes,
// and its folder is not empty till then. Windows gives 145 for the folder, which is waited for;
// Wine takes the folder's delete at once, and the folder stays when its handle closes, which the
// removal must not report as done.
TEST(WinRemoveTree, AFolderWhoseFileIsPendingIsRemovedOrReportedAsLeft) {
    WinTempDir dir;
    BuildTree(dir, {"tree/a=1", "tree/sub/h=x", "keep=k"});
    Held held(dir / "tree/sub/h", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(held.Ok());
    ReleasedSoon release(held);
    release.Start();
    BOOL bRemoved = RemoveTree((dir / "tree").c_str());
    release.Join();
    if (bRemoved) {
        EXPECT_EQ(Snapshot(dir.Path()), Tree{"keep=k"});
    } else {
        EXPECT_EQ(Snapshot(dir.Path()), Sorted({"keep=k", "tree/", "tree/sub/"}));
        EXPECT_TRUE(RemoveTree((dir / "tree").c_str()));
        EXPECT_EQ(Snapshot(dir.Path()), Tree{"keep=k"});
    }
}

// Read-only, hidden and system targets: renamed aside as they are, replaced, and after a
// failed attempt back exactly as they were, attributes too. (The refusal that a user who is not
// root would otherwise meet is shown end to end.)
TEST(WinCopyTree, ReadOnlyHiddenAndSystemTargetsAreReplacedOrKeptWithTheirAttributes) {
    const DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (bool bFail : {true, false}) {
        SCOPED_TRACE(bFail ? "a failed attempt" : "success");
        WinTempDir dir;
        BuildTree(dir, {"src/a=1", "src/ro=new ro", "src/hs=new hs", "dst/ro=old ro", "dst/hs=old hs"});
        if (bFail) BuildTree(dir, {"src/x=1", "dst/x/in the way=k"});
        ASSERT_TRUE(SetFileAttributesA((dir / "dst/ro").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributesA((dir / "dst/hs").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        EXPECT_EQ(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()), !bFail);
        DWORD dwRo = GetFileAttributesA((dir / "dst/ro").c_str()), dwHs = GetFileAttributesA((dir / "dst/hs").c_str());
        EXPECT_EQ(dwRo & kKept, bFail ? (DWORD)FILE_ATTRIBUTE_READONLY : 0u);
        EXPECT_EQ(dwHs & kKept, bFail ? (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) : 0u);
        SetFileAttributesA((dir / "dst/ro").c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA((dir / "dst/hs").c_str(), FILE_ATTRIBUTE_NORMAL);
        if (bFail)
            EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"hs=old hs", "ro=old ro", "x/", "x/in the way=k"}));
        else
            EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"a=1", "hs=new hs", "ro=new ro"}));
    }
}

TEST(WinCopyTree, SourceFolderOntoAMissingParentOrAFileAndFolderWhereAFileIs) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=1", "src/sub/b=2", "file=precious", "dst/a/keep=k"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "no/parent").c_str()));
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "file").c_str()));
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));  // a folder where src has the file a
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"src/", "src/a=1", "src/sub/", "src/sub/b=2", "file=precious", "dst/", "dst/a/", "dst/a/keep=k"}));
}

// ---------------------------------------------------------------- links (Linux symlinks seen through Wine)

TEST(WinTreeWalks, LinkToAFolderOutsideIsNeitherRemovedThroughNorCopied) {
    WinTempDir dir;
    BuildTree(dir, {"outside/canary=c", "outside/sub/deep=d", "stage/a=1", "stage/sub/b=2"});
    BuildTree(dir, {"stage/lnk -> " + dir / "outside", "stage/sub/up -> " + dir / "stage"});
    // Wine lists a link to a folder with the reparse attribute.
    EXPECT_EQ(GetFileAttributesA((dir / "stage/lnk").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              (DWORD)FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_FALSE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir / "inst"), Tree{}) << "a failed copy leaves nothing, not even the folders it made";
    // Removing a link is not safe under Wine: the links stay as failed entries, with the
    // folders above them; what they lead to is untouched.
    EXPECT_FALSE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir / "stage"), Sorted({"lnk@", "sub/", "sub/up@"}));
    EXPECT_EQ(Snapshot(dir / "outside"), Sorted({"canary=c", "sub/", "sub/deep=d"}));
    // A link as the starting path.
    EXPECT_FALSE(RemoveTree((dir / "stage/lnk").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "stage/lnk\\").c_str()));
    EXPECT_FALSE(CopyTree((dir / "stage/lnk").c_str(), (dir / "inst2").c_str()));
    EXPECT_FALSE(Exists(dir / "inst2"));
    EXPECT_EQ(Snapshot(dir / "outside"), Sorted({"canary=c", "sub/", "sub/deep=d"}));
}

// A folder of the installation that is a link (a junction that an administrator made, or the
// installation's own root) is followed as the folder that it leads to: the staged files are
// written there, and no entry fails.
TEST(WinTreeWalks, LinkedFolderInTheTargetIsWrittenThrough) {
    WinTempDir dir;
    BuildTree(dir, {"other/old=o", "stage/a=1", "stage/data/core=new", "stage/data/sub/x=2", "inst/keep=k"});
    BuildTree(dir, {"inst/data -> " + dir / "other"});
    EXPECT_TRUE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));  // no entry failed
    EXPECT_EQ(Snapshot(dir / "inst"), Sorted({"a=1", "data@", "keep=k"}));
    EXPECT_EQ(Snapshot(dir / "other"), Sorted({"old=o", "core=new", "sub/", "sub/x=2"}));
}

TEST(WinTreeWalks, LinkToAnEmptyFolderOutsideKeepsThatFolder) {
    // RemoveDirectoryA on such a link would remove the folder it leads to.
    WinTempDir dir;
    BuildTree(dir, {"outside/empty/", "stage/a=1"});
    BuildTree(dir, {"stage/lnk -> " + dir / "outside/empty"});
    EXPECT_FALSE(RemoveTree((dir / "stage").c_str()));
    EXPECT_TRUE(Exists(dir / "outside/empty"));
    EXPECT_EQ(Snapshot(dir / "stage"), Tree{"lnk@"});
}

TEST(WinTreeWalks, LinkToAFileOutsideIsCopiedByContentsAndNeverRemovedThrough) {
    // Wine lists such a link as a plain file, and deleting it by name deletes its target.
    WinTempDir dir;
    BuildTree(dir, {"outside/canary=c", "stage/a=1", "stage/sub/b=2"});
    BuildTree(dir, {"stage/sub/lnk -> " + dir / "outside/canary"});
    EXPECT_TRUE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir / "inst"), Sorted({"a=1", "sub/", "sub/b=2", "sub/lnk=c"}));
    EXPECT_FALSE(RemoveTree((dir / "stage").c_str()));
    // The link stays as a failed entry (seen through, as Wine shows it), with its folders.
    EXPECT_EQ(Snapshot(dir / "stage"), Sorted({"sub/", "sub/lnk=c"}));
    EXPECT_EQ(Snapshot(dir / "outside"), Tree{"canary=c"});
    EXPECT_FALSE(RemoveTree((dir / "stage/sub/lnk").c_str()));
    EXPECT_EQ(Snapshot(dir / "outside"), Tree{"canary=c"});
}

// ---------------------------------------------------------------- overlapping trees

TEST(WinCopyTree, TargetInsideTheSourceIsRefusedInEverySpelling) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=1", "src/sub/b=2", "other/"});
    std::string lower = dir.Path(), upper = dir.Path();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string slashed = dir.Path();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string kTargets[] = {
        dir / "src",
        upper + "\\SRC",
        lower + "\\src\\",
        upper + "\\SRC\\SUB\\NEW",
        dir / "src/new/deeper",
        dir / "other\\..\\src\\x",
        slashed + "/src/x",
        dir / "Src/./x",
    };
    Tree before = Snapshot(dir.Path());
    for (const std::string& target : kTargets) {
        EXPECT_FALSE(CopyTree((dir / "src").c_str(), target.c_str())) << target;
        EXPECT_FALSE(CopyTree((lower + "\\SRC\\").c_str(), target.c_str())) << target;
        EXPECT_EQ(Snapshot(dir.Path()), before) << target;
    }
    // A neighbour whose name starts like the source is not inside it.
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "src2").c_str()));
    EXPECT_EQ(Snapshot(dir / "src2"), Sorted({"a=1", "sub/", "sub/b=2"}));
}

TEST(WinCopyTree, DriveRootAsSourceIsRefusedAndAsTargetTakesTheFolder) {
    WinTempDir dir;
    BuildTree(dir, {"dst/"});
    // Every target lies inside the root of its own drive: nothing is copied.
    EXPECT_FALSE(CopyTree("Z:\\", (dir / "dst").c_str()));
    EXPECT_FALSE(CopyTree("z:/", (dir / "dst/new").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), Tree{"dst/"});
    // A source inside the target is allowed, also for a drive root as target; "C:\" keeps
    // its separator, and the copy lands in the root of C:.
    std::string name = "orvex-update-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
    BuildTree(dir, {"src/" + name + "=root"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), "C:\\"));
    EXPECT_EQ(ReadFile("C:\\" + name), "root");
    EXPECT_TRUE(RemoveTree(("C:\\" + name).c_str()));
    EXPECT_FALSE(Exists("C:\\" + name));
}

// ---------------------------------------------------------------- one folder in every spelling

// The 8.3 form of an existing path, as the system answers it (Wine makes up "STAG~ILS").
std::string ShortPath(const std::string& path) {
    wchar_t sz[4 * MAX_PATH];
    DWORD n = GetShortPathNameW(Wide(path).c_str(), sz, 4 * MAX_PATH);
    return n > 0 && n < 4 * MAX_PATH ? Utf8(sz) : std::string();
}

TEST(WinFolderHolds, EverySpellingOfAFolderIsThatFolderAndOthersAreNot) {
    WinTempDir dir;
    BuildTree(dir, {"staging folder long/sub/f=1", "staging folder longer/", "other/"});
    BuildTree(dir, {"linked -> " + dir / "staging folder long", "parent link -> " + dir.Path()});
    const std::string folder = dir / "staging folder long";
    const std::string shortForm = ShortPath(folder);
    ASSERT_FALSE(shortForm.empty());
    ASSERT_NE(shortForm, folder);
    std::string upper = folder;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string slashed = folder;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string kSpellings[] = {
        folder, shortForm, "\\\\.\\" + folder, "\\\\?\\" + folder, dir / "linked", dir / "parent link\\staging folder long",
        folder + "\\", shortForm + "\\", upper, slashed, dir / "other\\..\\staging folder long",
    };
    for (const std::string& a : kSpellings) {
        for (const std::string& b : kSpellings) {
            EXPECT_TRUE(FolderHolds(a.c_str(), b.c_str())) << a << " | " << b;
            EXPECT_TRUE(FolderHolds(a.c_str(), (b + "\\sub").c_str())) << a << " | " << b;
            // What does not exist yet stands where its nearest existing folder is.
            EXPECT_TRUE(FolderHolds(a.c_str(), (b + "\\new\\deeper").c_str())) << a << " | " << b;
        }
        EXPECT_FALSE(FolderHolds((a + "\\sub").c_str(), a.c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), dir.Path().c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), (dir / "staging folder longer").c_str())) << a;
        EXPECT_FALSE(FolderHolds(a.c_str(), (dir / "other\\new").c_str())) << a;
        EXPECT_TRUE(FolderHolds(dir.Path().c_str(), a.c_str())) << a;
    }
    // An outer folder that does not exist holds what its text holds.
    EXPECT_TRUE(FolderHolds((dir / "gone").c_str(), (dir / "gone\\x").c_str()));
    EXPECT_FALSE(FolderHolds((dir / "gone").c_str(), folder.c_str()));
}

// The folder handed to a relaunch is the one that its open handle names: the short name, the
// device form, a link on the way and other spellings all give its final path, in the plain
// form; a folder that is itself a link gives none.
TEST(WinRelaunchFolder, EverySpellingGivesTheFinalPath) {
    WinTempDir dir;
    BuildTree(dir, {"staging folder long/sub/f=1", "other/"});
    BuildTree(dir, {"linked -> " + dir / "staging folder long", "parent link -> " + dir.Path()});
    const std::string folder = dir / "staging folder long";
    const std::string final = (const char*)StagingFinalPath(folder.c_str());
    ASSERT_FALSE(final.empty());
    EXPECT_TRUE(PathTextsEqual(final.c_str(), CanonicalPath(folder.c_str()))) << final;
    EXPECT_NE(final.rfind("\\\\?\\", 0), 0u) << final;
    const std::string kSpellings[] = {
        ShortPath(folder), "\\\\?\\" + folder, dir / "parent link\\staging folder long", folder + "\\",
        dir / "other\\..\\staging folder long",
    };
    for (const std::string& spelling : kSpellings)
        EXPECT_EQ((const char*)StagingFinalPath(spelling.c_str()), final) << spelling;
    EXPECT_STREQ(StagingFinalPath((dir / "missing").c_str()), "");
    EXPECT_STREQ(StagingFinalPath((dir / "staging folder long\\sub\\f").c_str()), "");
    EXPECT_STREQ(StagingFinalPath((dir / "linked").c_str()), "") << "a staging folder that is itself a link";
}

// An installation reached through a link that leads into the staging folder: only the final
// path of what the link opens shows that it lies inside. The copy refuses it and writes nothing.
TEST(WinFolderHolds, ALinkIntoTheFolderLiesInsideIt) {
    WinTempDir dir;
    BuildTree(dir, {"stage/sub/f=1", "stage/g=2"});
    BuildTree(dir, {"into -> " + dir / "stage\\sub"});
    const std::string stage = dir / "stage";
    for (const char* pszInner : {"into", "into\\", "into/", "into\\f", "into\\new\\deeper"})
        ASSERT_TRUE(FolderHolds(stage.c_str(), (dir / pszInner).c_str())) << pszInner;  // else the copy walks its output
    EXPECT_TRUE(FolderHolds((dir / "stage\\sub").c_str(), (dir / "into").c_str()));
    EXPECT_FALSE(FolderHolds((dir / "into").c_str(), stage.c_str()));

    Tree before = Snapshot(dir.Path());
    EXPECT_FALSE(CopyTree(stage.c_str(), (dir / "into").c_str()));
    EXPECT_FALSE(CopyTree(stage.c_str(), (dir / "into\\new").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), before);
    EXPECT_EQ(Snapshot(stage), Sorted({"g=2", "sub/", "sub/f=1"}));
}

// The staging folder in its 8.3 form, or below a linked folder: the removal's check that each
// file is the entry itself holds under any spelling, and everything goes.
TEST(WinRemoveTree, StagingFolderInAnotherSpellingIsRemovedWhole) {
    WinTempDir dir;
    BuildTree(dir, {"real/", "keep=k"});
    BuildTree(dir, {"via link -> " + dir / "real"});
    const struct {
        const char* name;
        std::function<std::string()> spelling;
    } kCases[] = {
        {"8.3", [&] { return ShortPath(dir / "staging folder long"); }},
        {"linked parent", [&] { return dir / "via link\\staging folder long"; }},
        {"\\\\.\\", [&] { return "\\\\.\\" + dir / "staging folder long"; }},
    };
    for (const auto& c : kCases) {
        std::string staged = std::string(c.name) == "linked parent" ? "real/staging folder long" : "staging folder long";
        BuildTree(dir, {staged + "/a=1", staged + "/sub/b=2", staged + "/sub/deeper/c=3"});
        std::string spelling = c.spelling();
        ASSERT_FALSE(spelling.empty()) << c.name;
        EXPECT_TRUE(RemoveTree(spelling.c_str())) << c.name;
        EXPECT_EQ(Snapshot(dir.Path()), Sorted({"keep=k", "real/", "via link@"})) << c.name;
    }
}

// "lib.dat." and "lib.dat" are two names: each is copied and removed as itself.
TEST(WinTreeWalks, NameEndingInADotIsItself) {
    WinTempDir dir;
    BuildTree(dir, {"src/lib.dat=plain", "src/lib.dat.=dotted", "src/name =blank", "src/dir./x=in"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    const Tree kTree = Sorted({"dir./", "dir./x=in", "lib.dat.=dotted", "lib.dat=plain", "name =blank"});
    EXPECT_EQ(Snapshot(dir / "dst"), kTree);
    EXPECT_TRUE(RemoveTree((dir / "src").c_str()));
    EXPECT_FALSE(Exists(dir / "src"));
    EXPECT_EQ(Snapshot(dir / "dst"), kTree);
}

// Names of dots and blanks alone, which plain paths and some of Wine's calls fold away: each is
// a failed entry of the copy, before anything is made, so that the failed attempt leaves the
// installation as it was (they stayed there, their restore logged with error 0).
TEST(WinCopyTree, NamesOfDotsAndBlanksAloneFailTheCopyAndLeaveTheTargetAsItWas) {
    WinTempDir dir;
    BuildTree(dir, {"src/ok/", "src/z=new", "dst/z=old"});
    for (const char* pszName : {"...", ".. ", " ..", ". "}) {
        std::wstring folder = Wide("\\\\?\\" + dir / "src\\" + pszName);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << pszName;
        ASSERT_TRUE(WriteWideFile(folder + L"\\f", "in")) << pszName;
    }
    ASSERT_TRUE(WriteWideFile(Wide("\\\\?\\" + dir / "src\\. .."), "a file"));
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Tree{"z=old"});
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str(), nullptr, nullptr));
    EXPECT_EQ(Snapshot(dir / "dst"), Tree{"z=old"});
}

// An update staged inside the installation whose tree holds a folder of the staging folder's
// name: its target is the staging folder itself, so nothing is written there.
TEST(WinCopyTree, StagingFolderInsideTheTargetIsNeverWrittenOver) {
    WinTempDir dir;
    BuildTree(dir, {"inst/old=o", "inst/update/a=new a", "inst/update/update/a=nested", "inst/update/update/x.txt=x",
                    "inst/update/data/d=d"});
    const Tree kStaged = Snapshot(dir / "inst/update");
    for (const std::string& staging : {dir / "inst/update", ShortPath(dir / "inst") + "\\update"}) {
        EXPECT_FALSE(CopyTree(staging.c_str(), (dir / "inst").c_str())) << staging;
        EXPECT_EQ(Snapshot(dir / "inst/update"), kStaged) << staging;
        Tree whole = Sorted({"old=o", "update/"});
        for (const std::string& e : kStaged) whole.push_back("update/" + e);
        EXPECT_EQ(Snapshot(dir / "inst"), Sorted(whole)) << staging;
    }
}

// The installation inside the staging folder, whatever the spelling: refused, nothing made.
TEST(WinCopyTree, TargetInsideTheSourceIsRefusedInShortAndDeviceSpellings) {
    WinTempDir dir;
    BuildTree(dir, {"staging folder long/a=1", "staging folder long/inst/"});
    BuildTree(dir, {"via link -> " + dir / "staging folder long"});
    const std::string folder = dir / "staging folder long";
    Tree before = Snapshot(dir.Path());
    for (const std::string& source : {ShortPath(folder), "\\\\.\\" + folder, dir / "via link"}) {
        for (const std::string& target : {folder + "\\inst", ShortPath(folder) + "\\inst\\new", dir / "via link\\x"}) {
            EXPECT_FALSE(CopyTree(source.c_str(), target.c_str())) << source << " | " << target;
            EXPECT_EQ(Snapshot(dir.Path()), before) << source << " | " << target;
        }
    }
}

// ---------------------------------------------------------------- names in any script, at any depth

// A folder path of 306 characters in two scripts: every entry below it lies deeper than
// the plain form of a path reaches.
std::string Deep() {
    std::string path;
    for (int i = 0; i < 30; i++) path += "глубина-深\\";
    return path + "корень";
}

TEST(WinDeepTree, CopyOverlayAndRemovalOfNamesInSeveralScripts) {
    WinTempDir dir(Deep());
    BuildTree(dir, {"src/a=1", "src/данные/отчёт.dat=2", "src/日本語/ファイル.txt=3", "src/emoji 😀.txt=4",
                    "src/café/x=5", "dst/данные/отчёт.dat=old", "dst/keep=k"});
    const Tree kCopied = Sorted({"a=1", "café/", "café/x=5", "emoji 😀.txt=4", "keep=k", "данные/", "данные/отчёт.dat=2",
                                 "日本語/", "日本語/ファイル.txt=3"});
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), kCopied);
    EXPECT_TRUE(RemoveTree((dir / "src").c_str()));
    Tree whole{"dst/"};
    for (const std::string& e : kCopied) whole.push_back("dst/" + e);
    EXPECT_EQ(Snapshot(dir.Path()), Sorted(whole));
}

TEST(WinDeepTree, FileHeldOpenDeepInTheTreeFailsThenGoesOnceReleased) {
    WinTempDir dir(Deep());
    BuildTree(dir, {"src/a=1", "src/данные/отчёт.dat=new", "src/z/b=2", "dst/данные/отчёт.dat=old"});
    {
        Held held(dir / "dst/данные/отчёт.dat", 0);
        ASSERT_TRUE(held.Ok());
        EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
        held.Release();
        EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"данные/", "данные/отчёт.dat=old"}));
    }
    EXPECT_TRUE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({"a=1", "z/", "z/b=2", "данные/", "данные/отчёт.dat=new"}));
    Held held(dir / "src/z/b", 0);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(RemoveTree((dir / "src").c_str()));
    EXPECT_EQ(Snapshot(dir / "src"), Sorted({"z/", "z/b=<unreadable>"}));
    held.Release();
    EXPECT_TRUE(RemoveTree((dir / "src").c_str()));
    EXPECT_FALSE(Exists(dir / "src"));
}

TEST(WinDeepTree, LinksDeepInTheTreeAreNeverFollowed) {
    WinTempDir dir(Deep());
    BuildTree(dir, {"outside/canary=c", "stage/a=1", "stage/данные/b=2"});
    BuildTree(dir, {"stage/данные/папка -> " + dir / "outside", "stage/данные/файл -> " + dir / "outside/canary"});
    EXPECT_FALSE(CopyTree((dir / "stage").c_str(), (dir / "inst").c_str()));
    EXPECT_EQ(Snapshot(dir / "inst"), Tree{});
    EXPECT_FALSE(RemoveTree((dir / "stage").c_str()));
    EXPECT_EQ(Snapshot(dir / "stage"), Sorted({"данные/", "данные/папка@", "данные/файл=c"}));
    EXPECT_EQ(Snapshot(dir / "outside"), Tree{"canary=c"});
}

// The measure before the copy, on the real file calls: deep names in several scripts, the
// files they replace given no credit (they stay until the end), a linked folder not counted,
// a file link by what it leads to.
TEST(WinDeepTree, TheMeasureCountsWhatTheCopyWrites) {
    WinTempDir dir(Deep());
    BuildTree(dir, {"outside/canary=" + std::string(5000, 'c'), "stage/a=" + std::string(4097, 'a'),
                    "stage/данные/отчёт.dat=" + std::string(9000, 'n'), "stage/日本語/ファイル.txt=",
                    "inst/данные/отчёт.dat=" + std::string(8000, 'o')});
    BuildTree(dir, {"stage/данные/папка -> " + dir / "outside", "stage/данные/файл -> " + dir / "outside/canary"});
    TreeMeasure m = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 4096, TRUE);
    EXPECT_EQ(m.nFiles, 4u);
    EXPECT_EQ(m.nStagedBytes, 4097u + 9000 + 0 + 5000);
    EXPECT_EQ(m.nBytesNeeded, 8192u + 12288 + 0 + 8192) << "a: 2 clusters; отчёт.dat: 3, whatever the old file takes";
    EXPECT_EQ(m.nNewFolders, 1u) << "日本語";
    EXPECT_TRUE(m.bComplete);
    Tree before = Snapshot(dir.Path());
    TreeMeasure most = MeasureTree((dir / "stage").c_str(), (dir / "inst").c_str(), 4096, FALSE);
    EXPECT_EQ(most.nBytesNeeded, 8192u + 12288 + 0 + 8192) << "the same, the installation not looked at";
    EXPECT_EQ(most.nNewFolders, 3u) << "the installation and both folders counted as new";
    EXPECT_EQ(Snapshot(dir.Path()), before) << "the measure changes nothing";
}

// The folder whose volume is asked for the free space: the nearest one that exists. A share
// that cannot be reached has none, in any spelling: never the current drive's root, whose
// free space would be another volume's.
TEST(WinSpaceCheck, TheNearestExistingFolderIsOnTheInstallationsVolumeOrNone) {
    WinTempDir dir;
    BuildTree(dir, {"inst/a=1"});
    const struct {
        std::string path, nearest;
    } kCases[] = {
        {dir / "inst", dir / "inst"},
        {dir / "inst\\new\\deeper", dir / "inst"},
        {dir / "inst\\a\\below", dir / "inst"},  // a file is no folder
        {"C:\\orvex no such folder\\ORVEX", "C:\\"},
        {"\\\\server\\share\\ORVEX", ""},
        {"\\\\server\\share", ""},
        {"//server/share/ORVEX/bin", ""},
        {"\\\\?\\UNC\\server\\share\\ORVEX", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(std::string(NearestExistingFolder(c.path.c_str())), c.nearest) << c.path;

    SpaceCheck check = CheckSpace((dir / "inst").c_str(), "\\\\server\\share\\ORVEX");
    EXPECT_EQ(std::string(check.strVolumeFolder), "");
    EXPECT_FALSE(check.volume.bRead);
    EXPECT_EQ(check.verdict, kSpaceUnknown);
}

// The stack that fn takes at its deepest, on a thread of its own with a 512 KiB reservation:
// how much of a painted stretch just below the thread's frame fn wrote over.
const size_t kPainted = 256 * 1024;
struct Painted {
    uintptr_t low, high;
};

__attribute__((noinline)) void Paint(Painted* p) {
    volatile unsigned char area[kPainted];
    for (size_t i = 0; i < kPainted; i++) area[i] = 0xA5;
    p->low = reinterpret_cast<uintptr_t>(&area[0]);
    p->high = p->low + kPainted;
}

struct StackRun {
    std::function<void()> fn;
    size_t used;
};

DWORD WINAPI RunPainted(void* pv) {
    StackRun* run = static_cast<StackRun*>(pv);
    Painted painted;
    Paint(&painted);
    run->fn();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(painted.low);
    size_t untouched = 0;
    while (untouched < kPainted && p[untouched] == 0xA5) untouched++;
    run->used = kPainted - untouched;
    return 0;
}

size_t StackUsed(std::function<void()> fn) {
    StackRun run{std::move(fn), 0};
    HANDLE h = CreateThread(nullptr, 512 * 1024, RunPainted, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(h, nullptr);
    if (!h) return 0;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return run.used;
}

// The walks (and the measure before the copy) take the same stack at every depth: 500 levels, beyond what 512 KiB holds at the
// few KiB a level that a recursive walk takes, need no more than 2 levels do. (Wine's own
// path lookup grows with the cube of the depth, so deeper trees are left to the e2e test.)
TEST(WinDeepTree, StackUseDoesNotGrowWithDepth) {
    const int kDepths[] = {2, 500};
    size_t used[2];
    for (int k = 0; k < 2; k++) {
        WinTempDir dir;
        std::string chain = "d";
        for (int i = 1; i < kDepths[k]; i++) chain += "\\d";
        MakeFolders(dir / "src/" + chain);
        WriteFile(dir / "src/" + chain + "/f", "deep");
        BOOL bCopied = FALSE, bRemoved = FALSE, bTargetRemoved = FALSE;
        std::string copied;
        TreeMeasure measured = {};
        used[k] = StackUsed([&] {
            measured = MeasureTree((dir / "src").c_str(), (dir / "dst").c_str(), 4096, TRUE);
            bCopied = CopyTree((dir / "src").c_str(), (dir / "dst").c_str());
            copied = ReadFile(dir / "dst/" + chain + "/f");
            bRemoved = RemoveTree((dir / "src").c_str());
            bTargetRemoved = RemoveTree((dir / "dst").c_str());
        });
        SCOPED_TRACE(kDepths[k]);
        EXPECT_EQ(measured.nFiles, 1u);
        EXPECT_EQ(measured.nNewFolders, (DWORD)kDepths[k] + 1);
        EXPECT_TRUE(bCopied);
        EXPECT_EQ(copied, "deep");
        EXPECT_TRUE(bRemoved);
        EXPECT_TRUE(bTargetRemoved);
        EXPECT_EQ(Snapshot(dir.Path()), Tree{});
    }
    printf("stack at its deepest: %u bytes for 2 levels, %u bytes for 500 levels\n", (unsigned)used[0], (unsigned)used[1]);
    EXPECT_GT(used[0], 0u);
    EXPECT_LE(used[1], used[0] + 256);
}

// Bytes that are not UTF-8 name nothing: no spelling is guessed, so nothing is made or removed.
TEST(WinTreeWalks, PathNotValidInTheCodePageIsAFailedEntry) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=1", "dst/"});
    Tree before = Snapshot(dir.Path());
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst/new\xff").c_str()));
    EXPECT_FALSE(CopyTree((dir / "src\xfe").c_str(), (dir / "dst").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "src\xff").c_str()));
    EXPECT_FALSE(RemoveTree((dir / "src/a\xc3").c_str()));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(WinCopyTree, TargetInsideTheSourceIsRefusedInLongSpellingsAndOtherScripts) {
    WinTempDir dir(Deep());
    BuildTree(dir, {"ПРОГРАММЫ/a=1", "Café/b=2"});
    std::string steps;
    for (int i = 0; i < 20; i++) steps += "x\\..\\";
    std::string slashed = dir.Path();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const struct {
        std::string source;
        std::string target;
    } kPairs[] = {
        {dir / "ПРОГРАММЫ", dir / "программы"},
        {dir / "программы\\", dir / "ПРОГРАММЫ\\НОВАЯ\\глубже"},
        {dir / "ПРОГРАММЫ", dir / steps + "Программы\\x"},
        {slashed + "/программы/", dir / "ПРОГРАММЫ/./новая"},
        {dir / "café", dir / "CAFÉ\\x"},
    };
    Tree before = Snapshot(dir.Path());
    for (const auto& c : kPairs) {
        EXPECT_FALSE(CopyTree(c.source.c_str(), c.target.c_str())) << c.target;
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.target;
    }
    // Alike but not the same name: "программы2", and a decomposed é.
    EXPECT_TRUE(CopyTree((dir / "ПРОГРАММЫ").c_str(), (dir / "программы2").c_str()));
    EXPECT_TRUE(CopyTree((dir / "Café").c_str(), (dir / "Cafe\xcc\x81").c_str()));
    EXPECT_EQ(Snapshot(dir / "программы2"), Tree{"a=1"});
}

// ---------------------------------------------------------------- GetInstallPath against the registry

class WinInstallPath : public ::testing::Test {
protected:
    static constexpr const char* kKey = "Software\\Volcor\\ORVEX";
    void SetUp() override {
        HKEY h;
        m_bHadKey = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &h) == ERROR_SUCCESS;
        if (m_bHadKey) {
            DWORD cb = sizeof m_abOld;
            m_bHadValue = RegQueryValueExA(h, "installpath", nullptr, &m_dwOldType, m_abOld, &cb) == ERROR_SUCCESS;
            m_cbOld = cb;
            RegCloseKey(h);
        }
    }
    void TearDown() override {
        if (!m_bHadKey) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
        } else if (m_bHadValue) {
            Set(std::string(reinterpret_cast<char*>(m_abOld), m_cbOld), m_dwOldType);
        } else {
            Delete();
        }
    }
    void Set(const std::string& bytes, DWORD dwType) {
        HKEY h;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(h, "installpath", 0, dwType, reinterpret_cast<const BYTE*>(bytes.data()),
                                 (DWORD)bytes.size()),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    void SetWide(const std::wstring& text) {
        HKEY h;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(h, L"installpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 (DWORD)((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    void Delete() {
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
            RegDeleteValueA(h, "installpath");
            RegCloseKey(h);
        }
    }
    bool m_bHadKey = false, m_bHadValue = false;
    DWORD m_dwOldType = 0, m_cbOld = 0;
    BYTE m_abOld[4096];
};

TEST_F(WinInstallPath, ValuesAsTheRegistryHandsThemOut) {
    const std::string k259 = "C:\\" + std::string(256, 'p'), k260 = "C:\\" + std::string(257, 'q');
    const struct {
        std::string bytes;
        DWORD dwType;
        bool bFound;
        std::string expected;
    } kCases[] = {
        {std::string("C:\\ORVEX\\\0", 10), REG_SZ, true, "C:\\ORVEX\\"},
        {k259 + std::string(1, '\0'), REG_SZ, true, k259},  // 260 bytes
        {k260, REG_BINARY, false, ""},                       // 260 bytes without a zero
        {k260 + std::string(1, '\0'), REG_SZ, false, ""},    // 261 bytes
        {std::string(1, '\0'), REG_SZ, false, ""},
        {std::string(), REG_SZ, false, ""},
        {std::string("%SystemRoot%\\ORVEX\0", 19), REG_EXPAND_SZ, true, "C:\\windows\\ORVEX"},
        {std::string("%SystemRoot%\\ORVEX\0", 19), REG_SZ, false, ""},  // not expanded, so relative
        {std::string("%NoSuchVariable%\\ORVEX\0", 23), REG_EXPAND_SZ, false, ""},
        {std::string("ORVEX\0", 6), REG_SZ, false, ""},
        {std::string("\\ORVEX\0", 7), REG_SZ, false, ""},  // the current drive's
        {std::string("C:ORVEX\0", 8), REG_SZ, false, ""},   // that drive's current folder
        {std::string("C:\\ORVEX.\0", 10), REG_SZ, false, ""},
        {std::string("C:\\ORVEX \\\0", 11), REG_SZ, false, ""},
        {std::string("\\\\server\\share\\ORVEX\0", 21), REG_SZ, true, "\\\\server\\share\\ORVEX"},
        {std::string("D:\\a\0junk\0", 10), REG_BINARY, true, "D:\\a"},
        {std::string("D:\\x", 4), REG_BINARY, true, "D:\\x"},
    };
    for (const auto& c : kCases) {
        Set(c.bytes, c.dwType);
        const char* psz = GetInstallPath();
        if (!c.bFound) {
            EXPECT_EQ(psz, nullptr) << c.bytes.size() << " bytes, type " << c.dwType;
        } else {
            ASSERT_NE(psz, nullptr) << c.bytes.size() << " bytes, type " << c.dwType;
            EXPECT_EQ(std::string(psz), c.expected) << c.bytes.size() << " bytes, type " << c.dwType;
        }
    }
    Delete();
    EXPECT_EQ(GetInstallPath(), nullptr);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(GetInstallPath(), nullptr);
}
// Written through the wide API, as installers do: up to 259 characters in any script,
// which take more than 260 bytes in UTF-8.
TEST_F(WinInstallPath, HoldsUpTo259CharactersInAnyScript) {
    const struct {
        std::string text;
        bool bFound;
    } kCases[] = {
        {"C:\\Программы\\ORVEX 日本語 😀", true},
        {"C:\\" + [] { std::string s; for (int i = 0; i < 256; i++) s += "п"; return s; }(), true},  // 259
        {"C:\\" + [] { std::string s; for (int i = 0; i < 255; i++) s += "語"; return s; }() + "😀", false},  // 260
        {"C:\\" + [] { std::string s; for (int i = 0; i < 257; i++) s += "п"; return s; }(), false},  // 260
    };
    for (const auto& c : kCases) {
        SetWide(Wide(c.text));
        const char* psz = GetInstallPath();
        if (c.bFound) {
            ASSERT_NE(psz, nullptr) << c.text;
            EXPECT_EQ(std::string(psz), c.text);
        } else {
            EXPECT_EQ(psz, nullptr) << c.text;
        }
    }
}

// ---------------------------------------------------------------- staging folders that are refused

// A text from the system's UTF-16, in the tests' UTF-8; "" for none.
std::string FromWide(const wchar_t* psz) { return psz ? Utf8(psz) : std::string(); }

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}
std::string Slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}
std::string Parent(const std::string& path) {
    size_t n = path.find_last_of('\\');
    return n <= 2 ? path.substr(0, 3) : path.substr(0, n);  // "C:\" is its own parent
}

TEST(WinVolumeRoot, RootsInEverySpellingAndFoldersThatAreNone) {
    wchar_t szVolume[MAX_PATH] = L"";
    GetVolumeNameForVolumeMountPointW(L"C:\\", szVolume, MAX_PATH);  // "\\?\Volume{...}\"
    std::string volume = FromWide(szVolume);
    if (volume.empty()) volume = "\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\";
    const std::string kRoots[] = {
        "C:\\", "c:/", "C:\\\\", "C:\\windows\\..", "C:\\.\\", "C:/windows/../", "Z:\\", "z:/",
        "\\\\?\\C:\\", "\\\\?\\c:", "\\\\.\\C:\\", "\\\\.\\C:",
        "\\\\server\\share", "\\\\server\\share\\", "//server/share/", "\\\\SERVER\\Share\\x\\..",
        "\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\",
        volume, volume.substr(0, volume.size() - 1),
        "\\", "/",  // the root of the current folder's drive
        "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..",  // from the current folder, up to its root
    };
    for (const std::string& root : kRoots) {
        EXPECT_TRUE(IsVolumeRoot(root.c_str())) << root;
        EXPECT_FALSE(StagingFolderAllowed(root.c_str())) << root;
    }
    const std::string kOthers[] = {
        "C:\\windows", "C:\\windows\\", "c:/windows/", "Z:\\tmp", "\\\\server\\share\\x",
        "\\\\?\\UNC\\server\\share\\x", "\\\\?\\C:\\windows", volume + "x", "\\\\.\\C:\\x", "",
    };
    for (const std::string& other : kOthers) EXPECT_FALSE(IsVolumeRoot(other.c_str())) << other;
    EXPECT_FALSE(IsVolumeRoot(nullptr));
}

// Each folder as the system's own calls name it; the 64-bit ones only where the system is 64-bit.
TEST(WinKnownFolders, AreWhatTheSystemSays) {
    wchar_t sz[MAX_PATH + 1];
    auto call = [&](UINT n) { return n > 0 && n <= MAX_PATH ? FromWide(sz) : std::string(); };
    auto variable = [&](const wchar_t* pszName) { return call(GetEnvironmentVariableW(pszName, sz, MAX_PATH + 1)); };
    EXPECT_EQ(std::string(KnownFolderPath(kFolderWindows)), call(GetWindowsDirectoryW(sz, MAX_PATH + 1)));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderSystem)), call(GetSystemDirectoryW(sz, MAX_PATH + 1)));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderTemp)), call(GetTempPathW(MAX_PATH + 1, sz)));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderProgramFiles)), variable(L"ProgramFiles"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderCommonFiles)), variable(L"CommonProgramFiles"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderProgramData)), variable(L"ProgramData"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderProfile)), variable(L"USERPROFILE"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderRoamingAppData)), variable(L"APPDATA"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderLocalAppData)), variable(L"LOCALAPPDATA"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderProgramFiles64)), variable(L"ProgramW6432"));
    EXPECT_EQ(std::string(KnownFolderPath(kFolderCommonFiles64)), variable(L"CommonProgramW6432"));
    for (int nFolder = 0; nFolder < kFolderProgramFiles64; nFolder++)
        EXPECT_FALSE(KnownFolderPath(nFolder).IsEmpty()) << "folder " << nFolder;
    EXPECT_TRUE(KnownFolderPath(-1).IsEmpty());
    EXPECT_TRUE(KnownFolderPath(kKnownFolderCount).IsEmpty());
}

// Only examined: the guard touches nothing, so the system's real folders serve.
TEST(WinStagingGuard, EveryKnownFolderAndItsParentAreRefusedInEverySpellingAFolderInsideItIsNot) {
    for (int nFolder = 0; nFolder < kKnownFolderCount; nFolder++) {
        std::string folder(KnownFolderPath(nFolder));
        if (folder.empty()) continue;  // none on this system: skipped
        if (folder.back() == '\\') folder.pop_back();  // the temp folder comes with its separator
        SCOPED_TRACE(folder);
        const std::string kRefused[] = {
            folder, folder + "\\", folder + "\\\\", Upper(folder), Lower(folder) + "\\", Slashed(folder),
            Slashed(Lower(folder)) + "/", "\\\\?\\" + folder, folder + "\\x\\..", folder + "\\.",
            Parent(folder), Parent(folder) + "\\", Upper(Parent(folder)),
        };
        for (const std::string& staging : kRefused) EXPECT_FALSE(StagingFolderAllowed(staging.c_str())) << staging;
        const std::string kAllowed[] = {
            folder + "\\orvex-staging-test", Upper(folder) + "\\ORVEX\\update\\", Slashed(folder) + "/a/b",
            folder + "-orvex",  // a neighbour whose name starts like it
        };
        for (const std::string& staging : kAllowed) EXPECT_TRUE(StagingFolderAllowed(staging.c_str())) << staging;
    }
}

// One value of HKCU's User Shell Folders, pointed elsewhere for a case and put back as it was.
class ShellFolderValue {
public:
    explicit ShellFolderValue(const wchar_t* pszName) : m_name(pszName) {
        m_bOpen = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_hKey,
                                  nullptr) == ERROR_SUCCESS;
        DWORD cb = sizeof m_old;
        m_bHad = m_bOpen && RegQueryValueExW(m_hKey, pszName, nullptr, &m_dwType, m_old, &cb) == ERROR_SUCCESS;
        m_cbOld = cb;
    }
    ~ShellFolderValue() {
        if (!m_bOpen) return;
        if (m_bHad)
            RegSetValueExW(m_hKey, m_name.c_str(), 0, m_dwType, m_old, m_cbOld);
        else
            RegDeleteValueW(m_hKey, m_name.c_str());
        RegCloseKey(m_hKey);
    }
    bool Set(const std::string& path) {
        std::wstring text = Wide(path);
        return m_bOpen && RegSetValueExW(m_hKey, m_name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                         (DWORD)((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    std::wstring m_name;
    HKEY m_hKey = nullptr;
    bool m_bOpen = false;
    bool m_bHad = false;
    DWORD m_dwType = 0;
    BYTE m_old[4 * MAX_PATH];
    DWORD m_cbOld = 0;
};

// A known folder that does not exist yet is named by the system all the same, and its name
// must not be staged either: the guard refuses it and what holds it, by their texts.
TEST(WinStagingGuard, AKnownFolderThatDoesNotExistYetIsRefused) {
    WinTempDir dir;
    const std::string videos = dir / "Videos not made yet";
    ASSERT_FALSE(Exists(videos));
    {
        ShellFolderValue value(L"My Videos");  // Wine's name for FOLDERID_Videos
        ASSERT_TRUE(value.Set(videos));
        EXPECT_EQ(std::string(KnownFolderPath(kFolderVideos)), videos);
        for (const std::string& staging : {videos, Lower(videos) + "\\", Slashed(videos), dir.Path()})
            EXPECT_FALSE(StagingFolderAllowed(staging.c_str())) << staging;
        EXPECT_TRUE(StagingFolderAllowed((videos + "\\ORVEX\\update").c_str()));
        EXPECT_TRUE(StagingFolderAllowed((dir / "Videos not made yet-orvex").c_str()));
        EXPECT_FALSE(Exists(videos));
    }
    EXPECT_NE(std::string(KnownFolderPath(kFolderVideos)), videos);
    EXPECT_TRUE(StagingFolderAllowed(videos.c_str()));
}

// A folder that the system gives no path for is skipped; once it gives one, it counts.
TEST(WinStagingGuard, The64BitProgramFilesCountsWhenTheSystemNamesIt) {
    WinTempDir dir;
    std::string programFiles = dir / "Program Files";
    MakeFolders(programFiles + "\\Common Files");
    wchar_t szOld[MAX_PATH];
    if (GetEnvironmentVariableW(L"ProgramW6432", szOld, MAX_PATH)) GTEST_SKIP() << "a 64-bit system names it already";
    EXPECT_TRUE(StagingFolderAllowed(programFiles.c_str()));
    SetEnvironmentVariableW(L"ProgramW6432", Wide(programFiles).c_str());
    SetEnvironmentVariableW(L"CommonProgramW6432", Wide(programFiles + "\\Common Files").c_str());
    ForgetKnownFolderKeys();  // a run asks the system's folders once: this is a run of another system
    EXPECT_FALSE(StagingFolderAllowed(programFiles.c_str()));
    EXPECT_FALSE(StagingFolderAllowed(Lower(programFiles + "\\common files\\").c_str()));
    EXPECT_FALSE(StagingFolderAllowed(dir.Path().c_str()));
    EXPECT_TRUE(StagingFolderAllowed((programFiles + "\\ORVEX\\update").c_str()));
    SetEnvironmentVariableW(L"ProgramW6432", nullptr);
    SetEnvironmentVariableW(L"CommonProgramW6432", nullptr);
    ForgetKnownFolderKeys();
    EXPECT_TRUE(StagingFolderAllowed(programFiles.c_str()));
}

// The folders that the system sets ProgramW6432 and CommonProgramW6432 from, in the registry,
// come first: set in this prefix (whose one view the 64-bit view is, as on 32-bit Windows),
// they are refused whatever the variables say, and the installation folder reads them.
TEST(WinStagingGuard, The64BitProgramFilesComesFromTheValuesThatTheSystemSetsItFrom) {
    WinTempDir dir;
    std::string programFiles = dir / "Program Files";
    MakeFolders(programFiles + "\\Common Files");
    HKEY hKey;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey), ERROR_SUCCESS);
    if (RegQueryValueExW(hKey, L"ProgramW6432Dir", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(hKey);
        GTEST_SKIP() << "the system names it already";
    }
    auto Set = [&](const wchar_t* pszName, const std::string& value) {
        std::wstring w = Wide(value);
        return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()), (DWORD)((w.size() + 1) * 2));
    };
    EXPECT_TRUE(StagingFolderAllowed(programFiles.c_str()));
    ASSERT_EQ(Set(L"ProgramW6432Dir", programFiles), ERROR_SUCCESS);
    ASSERT_EQ(Set(L"CommonW6432Dir", programFiles + "\\Common Files"), ERROR_SUCCESS);
    SetEnvironmentVariableW(L"ProgramW6432", L"C:\\elsewhere");
    ForgetKnownFolderKeys();  // as a new run of this system
    EXPECT_EQ(std::string(KnownFolderPath(kFolderProgramFiles64)), programFiles);
    EXPECT_EQ(std::string(KnownFolderPath(kFolderCommonFiles64)), programFiles + "\\Common Files");
    EXPECT_FALSE(StagingFolderAllowed(programFiles.c_str()));
    EXPECT_FALSE(StagingFolderAllowed((programFiles + "\\common files").c_str()));
    EXPECT_TRUE(StagingFolderAllowed((programFiles + "\\ORVEX\\update").c_str()));
    SetEnvironmentVariableW(L"ProgramW6432", nullptr);
    RegDeleteValueW(hKey, L"ProgramW6432Dir");
    RegDeleteValueW(hKey, L"CommonW6432Dir");
    RegCloseKey(hKey);
    ForgetKnownFolderKeys();
    EXPECT_TRUE(StagingFolderAllowed(programFiles.c_str()));
}

// The drive R: for one case, mapped to a fresh folder by a link in the prefix's dosdevices.
// Ok() only once R:\ shows that folder's own canary: a drive R: that was there before is
// never used, nor removed.
class ScratchDrive {
public:
    ScratchDrive() {
        const char* pszPrefix = getenv("WINEPREFIX");
        if (!pszPrefix || Exists("R:\\")) return;
        m_link = std::string(pszPrefix) + "/dosdevices/r:";
        m_canary = "canary-" + std::to_string(GetCurrentProcessId());
        BuildTree(m_dir, {m_canary + "=mine"});
        m_bOk = RunUnix("Z:\\bin\\ln -sfn " + UnixPath(m_dir.Path()) + " " + m_link) && WaitFor(true, "R:\\" + m_canary);
    }
    ~ScratchDrive() {
        if (!m_link.empty() && RunUnix("Z:\\bin\\rm -f " + m_link)) WaitFor(false, "R:\\");
    }
    bool Ok() const { return m_bOk; }
    const WinTempDir& Dir() const { return m_dir; }
    const std::string& Canary() const { return m_canary; }

private:
    WinTempDir m_dir;
    std::string m_link;
    std::string m_canary;
    bool m_bOk = false;
};

TEST(WinRemoveTree, AVolumeRootIsRefusedInEverySpellingAndNothingOnItGoes) {
    ScratchDrive drive;
    ASSERT_TRUE(drive.Ok()) << "R: is in use, or could not be mapped";
    // Empty folders too: under Wine a file cannot be removed through a drive that is a link
    // (see below), but a folder can.
    BuildTree(drive.Dir(), {"a=1", "empty/", "sub/b=2", "sub/deeper/c=3", "sub/none/"});
    Tree before = Snapshot(drive.Dir().Path());
    for (const char* pszRoot : {"R:\\", "r:/", "R:\\\\", "R:\\sub\\..", "\\\\?\\R:\\", "\\\\.\\R:\\", "R:\\.\\"}) {
        EXPECT_FALSE(RemoveTree(pszRoot)) << pszRoot;
        EXPECT_FALSE(StagingFolderAllowed(pszRoot)) << pszRoot;
        EXPECT_EQ(Snapshot(drive.Dir().Path()), before) << pszRoot;
    }
    // A folder on the drive may be staged. (Its files are not removed through a drive that
    // Wine maps by a link: the handle names them below the linked folder's own volume.)
    EXPECT_TRUE(StagingFolderAllowed("R:\\sub"));
    EXPECT_TRUE(StagingFolderAllowed("r:/sub/deeper/"));
}

// ---------------------------------------------------------------- what the checks alone keep safe

// A folder swapped between its listing and its open for another that holds the same names: by
// a rename, and by a link. Only the id that the listing gave tells the two apart.
TEST(WinFolder, AFolderSwappedAfterItsListingForOneWithTheSameNamesIsRefused) {
    const struct {
        const char* pszWhat;
        bool bLink;
    } kCases[] = {{"another folder renamed to its name", false}, {"a link to another folder", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        WinTempDir dir;
        BuildTree(dir, {"tree/a/f=1", "other/f=1"});
        CFolder tree, child;
        ASSERT_TRUE(tree.OpenPath((dir / "tree").c_str(), 0));
        CFolder::Entry e;
        ASSERT_TRUE(tree.Next(&e));
        ASSERT_STREQ(e.szName, "a");
        ASSERT_TRUE(MoveFileA((dir / "tree/a").c_str(), (dir / "moved").c_str()));
        if (c.bLink)
            BuildTree(dir, {"tree/a -> " + (dir / "other")});
        else
            ASSERT_TRUE(MoveFileA((dir / "other").c_str(), (dir / "tree/a").c_str()));
        for (UINT nFlags : {0u, (UINT)CFolder::kDelete}) {
            EXPECT_FALSE(child.OpenChild(tree, e, nFlags)) << nFlags;
            EXPECT_NE(child.RefusedWhy(), nullptr) << nFlags;
        }
    }
}

// A held folder opened again through its own handle is that folder, with a listing of its own;
// its key is the one of its path, and its chain holds every folder above it, down from the
// volume's root, and no other.
TEST(WinFolder, AHeldFolderOpensAgainThroughItsHandleAndKnowsTheFoldersAboveIt) {
    WinTempDir dir;
    BuildTree(dir, {"p/q/held/f=1", "p/other/"});
    CFolder held, again;
    ASSERT_TRUE(held.OpenPath((dir / "p/q/held").c_str(), 0));
    EXPECT_EQ(std::string(FolderKey(held)), std::string(FolderKey((dir / "p/q/held").c_str())));
    CString strChain = FolderChainKeys(held);
    for (const char* pszAbove : {"p/q/held", "p/q", "p"})
        EXPECT_TRUE(KeyListHolds(strChain, FolderKey((dir / pszAbove).c_str()))) << pszAbove;
    EXPECT_TRUE(KeyListHolds(strChain, FolderKey(dir.Path().substr(0, 3).c_str()))) << "the volume's root";
    EXPECT_FALSE(KeyListHolds(strChain, FolderKey((dir / "p/other").c_str())));
    for (UINT nFlags : {0u, (UINT)CFolder::kDelete}) {
        ASSERT_TRUE(again.OpenAgain(held, nFlags)) << nFlags;
        EXPECT_EQ(std::string(FolderKey(again)), std::string(FolderKey(held)));
        CFolder::Entry e;
        ASSERT_TRUE(again.Next(&e));
        EXPECT_STREQ(e.szName, "f");
        EXPECT_FALSE(again.Next(&e));
    }
    CStagingHold hold;
    CFolder root;
    ASSERT_TRUE(root.OpenFolder(dir.Path().substr(0, 3).c_str()));
    ASSERT_TRUE(hold.Take(root));
    hold.Locate();
    EXPECT_TRUE(hold.IsVolumeRoot());
    ASSERT_TRUE(hold.Take(held));
    hold.Locate();
    EXPECT_FALSE(hold.IsVolumeRoot());
    EXPECT_EQ(hold.Judge((dir / "p").c_str()), kPlaceInside);
    EXPECT_EQ(hold.Judge((dir / "p/q/held/new/inst").c_str()), kPlaceHolds);
    EXPECT_EQ(hold.Judge((dir / "p/other").c_str()), kPlaceApart);
}

// The leftovers of a folder that the copy writes to are opened through the folder and checked:
// a link named like one of ours, to a file outside, goes nowhere near that file.
TEST(WinCopyTree, ALinkNamedLikeALeftoverLeavesItsTargetAlone) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=new", "dst/a=old", "outside/secret=s"});
    BuildTree(dir, {"dst/+orvex7 -> " + (dir / "outside/secret")});
    CopyTree((dir / "src").c_str(), (dir / "dst").c_str());
    EXPECT_EQ(Snapshot(dir / "outside"), Tree{"secret=s"});
    EXPECT_EQ(ReadFile(dir / "dst/a"), "new");
}

// A leftover of ours that is a hard link to a read-only file outside keeps that file read-only:
// the attributes are cleared only on a file with one name.
TEST(WinCopyTree, AHardLinkedLeftoverLeavesTheAttributesOfItsOtherNameAlone) {
    WinTempDir dir;
    BuildTree(dir, {"src/a=new", "dst/a=old", "outside/ro=r"});
    ASSERT_TRUE(SetFileAttributesA((dir / "outside/ro").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkA((dir / "dst/+orvex5").c_str(), (dir / "outside/ro").c_str(), nullptr));
    CopyTree((dir / "src").c_str(), (dir / "dst").c_str());
    DWORD dwAttributes = GetFileAttributesA((dir / "outside/ro").c_str());
    EXPECT_NE(dwAttributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(dwAttributes & FILE_ATTRIBUTE_READONLY) << dwAttributes;
    SetFileAttributesA((dir / "outside/ro").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFile(dir / "outside/ro"), "r");
}

// Only the running image itself is opened for a rename alone: a file that merely has its name,
// held by a program that shares reading and deletion but not writing, fails the attempt whole.
TEST(WinCopyTree, AFileNamedLikeTheRunningImageIsNoImage) {
    char szImage[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, szImage, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    std::string name = std::string(szImage).substr(std::string(szImage).rfind('\\') + 1);
    WinTempDir dir;
    BuildTree(dir, {"src/" + name + "=new", "src/b=new b", "dst/" + name + "=old", "dst/b=old b"});
    Held held(dir / ("dst/" + name), FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    held.Release();
    EXPECT_EQ(Snapshot(dir / "dst"), Sorted({name + "=old", "b=old b"}));
}

// A failed attempt removes its new files, also one that took its staged file's read-only
// attribute.
TEST(WinCopyTree, AFailedAttemptLeavesNoReadOnlyNewFileBehind) {
    WinTempDir dir;
    BuildTree(dir, {"src/ro=new ro", "src/b=new b", "dst/b=old b"});
    ASSERT_TRUE(SetFileAttributesA((dir / "src/ro").c_str(), FILE_ATTRIBUTE_READONLY));
    Held held(dir / "dst/b", 0);
    ASSERT_TRUE(held.Ok());
    EXPECT_FALSE(CopyTree((dir / "src").c_str(), (dir / "dst").c_str()));
    held.Release();
    EXPECT_EQ(Snapshot(dir / "dst"), Tree{"b=old b"});
    SetFileAttributesA((dir / "src/ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}
}  // namespace
