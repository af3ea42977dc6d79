#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CFolder.h"
#include "FolderKey.h"
#include "PosixCopy.h"
#include "PosixPath.h"
#include "StandIns.h"

// The POSIX stand-in for the handle walk: a descriptor for the handle, openat with O_NOFOLLOW
// for the relative open, fstat for the handle's own answers, unlinkat for the delete.

struct FolderState {
    int fd;
    int fdParent;      // where the entry is named, for the delete; -1 when not known
    std::string name;  // its name there
    std::string path;  // for the tests' hooks and listing ends
    struct stat st;
    DIR* pDir;         // the listing, once begun
    const StandInListingEnd* pEnd;
    int nListed;
};

namespace {
const char kLink[] = "a link or reparse point";
const char kNotListed[] = "not the entry that its folder listed";
const char kLinks[] = "a file with more than one link";

void Hook(const std::string& path) {
    if (TheStandIns().beforeEntryUse) TheStandIns().beforeEntryUse(path);
}

// A test's stand-in for another program's hold on the entry: true, with errno set, when the call fails.
bool Faulted(const std::string& path, const char* pszCall) {
    int nError = TheStandIns().entryFault ? TheStandIns().entryFault(path, pszCall) : 0;
    if (nError) errno = nError;
    return nError != 0;
}

const StandInListingEnd* ListingEndOf(const std::string& folder) {
    const auto& ends = TheStandIns().listingEnds;
    auto it = ends.find(folder);
    return it == ends.end() ? nullptr : &it->second;
}

bool IsDotsName(const char* psz) { return psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0)); }

// What the entry name of the folder fd is, as ExamineEntry would answer for its path.
EntryKind KindAt(int fd, const char* pszName, DWORD64* pcbSize) {
    struct stat st;
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) return kEntryMissing;
    if (S_ISDIR(st.st_mode)) return kEntryFolder;
    *pcbSize = (DWORD64)st.st_size;
    if (!S_ISLNK(st.st_mode)) return kEntryFile;
    struct stat target;
    if (fstatat(fd, pszName, &target, 0) == 0 && !S_ISDIR(target.st_mode)) {
        *pcbSize = (DWORD64)target.st_size;  // what a copy by contents reads
        return kEntryFileLink;
    }
    return kEntryOtherLink;
}

// The id check, as IdCheckOf says: an entry listed with no id is the one that its name holds now.
bool SameId(int fdParent, const CFolder::Entry& e, const struct stat& st) {
    if (IdCheckOf(e) != kCheckName) return (DWORD64)st.st_ino == e.nId;
    struct stat named;
    return fstatat(fdParent, e.szName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
           named.st_ino == st.st_ino;
}

// What a test's stand-in makes the listing say of an entry: its id, and a reparse tag.
void ListedAs(const std::string& path, CFolder::Entry* pEntry) {
    const StandIns& s = TheStandIns();
    auto id = s.listedIds.find(path);
    if (id != s.listedIds.end()) pEntry->nId = id->second;
    auto tag = s.reparseTags.find(path);
    if (tag == s.reparseTags.end()) return;
    pEntry->kind = KindOfListed(pEntry->kind == kEntryFolder, TRUE, tag->second);
    pEntry->dwReparseTag = IsLinkTag(tag->second) ? 0 : tag->second;
}

FolderState* NewState(int fd, int fdParent, const std::string& name, const std::string& path) {
    FolderState* p = new FolderState;
    p->fd = fd;
    p->fdParent = fdParent;
    p->name = name;
    p->path = path;
    p->pDir = nullptr;
    p->pEnd = nullptr;
    p->nListed = 0;
    fstat(fd, &p->st);
    return p;
}
}  // namespace

BOOL CFolder::Close() {
    FolderState* p = m_pState;
    m_pState = nullptr;
    if (!p) return TRUE;
    int nError = errno;  // kept for the caller, unless the close has its own
    if (p->pDir) closedir(p->pDir);
    if (p->fdParent >= 0) close(p->fdParent);
    BOOL bOk = close(p->fd) == 0;
    if (!bOk) nError = errno;
    delete p;
    errno = nError;
    return bOk;
}

namespace {
// A path's folder and name, as the relative calls take them.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    size_t nSlash = path.find_last_of('/');
    folder = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : path.substr(0, nSlash);
    name = nSlash == std::string::npos ? path : path.substr(nSlash + 1);
}

// The state of a file held by its descriptor fd, named by path: its folder opened for the
// renames and the delete. Null, with fd closed and errno set, when the folder cannot be opened.
FolderState* FileState(int fd, const std::string& path) {
    std::string folder, name;
    SplitPath(path, folder, name);
    int fdParent = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdParent < 0) {
        int nError = errno;
        close(fd);
        errno = nError;
        return nullptr;
    }
    return NewState(fd, fdParent, name, path);
}

// Whether the state's name in its folder is still its file.
bool StillNamed(const FolderState* p) {
    struct stat now;
    if (fstatat(p->fdParent, p->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (now.st_dev == p->st.st_dev && now.st_ino == p->st.st_ino) return true;
    errno = ESTALE;
    return false;
}
// Whose rights each open is made with, for the tests of an elevated relaunch.
void RecordOpen(const std::string& path) {
    StandIns& s = TheStandIns();
    s.opens.push_back((s.bActingAsUser ? "user:" : "self:") + path);
}
}  // namespace

BOOL CFolder::OpenFolder(const char* pszPath) {
    Close();
    m_pszRefused = nullptr;
    std::string path = ToPosixPath(pszPath);
    RecordOpen(path);
    Hook(path);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && Hold(NewState(fd, -1, "", path), TRUE);
}

BOOL CFolder::OpenTarget(const char* pszPath, BOOL) {
    Close();
    m_pszRefused = nullptr;
    std::string path = ToPosixPath(pszPath);
    RecordOpen(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return FALSE;
    if (WritesRefused(path)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("check", path)) return FALSE;
    if (TheStandIns().filesInUse.count(pszPath)) {
        errno = ETXTBSY;
        return FALSE;
    }
    // As a copy over it would be refused.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return FALSE;
    }
    int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && Hold(FileState(fd, path), FALSE);
}

BOOL CFolder::OpenToDelete(const char* pszPath) {
    // The entry goes at once here; on Windows as its handle closes, which no test can tell apart.
    if (!OpenTarget(pszPath, TRUE)) return FALSE;
    if (Delete()) return TRUE;
    int nError = errno;
    Close();
    errno = nError;
    return FALSE;
}

namespace {
// The entry of p renamed to the POSIX path to, replacing what is there only with bReplace; p then
// names it there. pszCall is the fault hook's name for the call.
BOOL RenameState(FolderState* p, const std::string& to, BOOL bReplace, const char* pszCall) {
    if (InjectedFault(pszCall, p->path) || !StillNamed(p)) return FALSE;
    std::string folder, name;
    SplitPath(to, folder, name);
    int fdTo = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdTo < 0) return FALSE;
    if (renameat2(p->fdParent, p->name.c_str(), fdTo, name.c_str(), bReplace ? 0 : RENAME_NOREPLACE) != 0) {
        int nError = errno;
        close(fdTo);
        errno = nError;
        return FALSE;
    }
    close(p->fdParent);
    p->fdParent = fdTo;
    p->name = name;
    p->path = to;
    return TRUE;
}
}  // namespace

BOOL CFolder::RenameTo(const char* pszPath) {
    std::string to = ToPosixPath(pszPath);
    if (WritesRefused(m_pState->path) || WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    return RenameState(m_pState, to, FALSE, "rename");
}

BOOL CFolder::ReplaceTo(const char* pszPath, BOOL bPosix) {
    std::string to = ToPosixPath(pszPath);
    if (WritesRefused(m_pState->path) || WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    // Wine 8 answers the POSIX form with error 1, as the stand-in may.
    if (bPosix && TheStandIns().bNoPosixRename) {
        errno = ERROR_INVALID_FUNCTION;
        return FALSE;
    }
    return RenameState(m_pState, to, TRUE, "rename-replace");
}

BOOL CFolder::LinkTo(const char* pszPath) {
    FolderState* p = m_pState;
    std::string to = ToPosixPath(pszPath);
    if (WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    if (TheStandIns().bNoHardLinks) {
        errno = ERROR_NOT_SUPPORTED;  // as FAT answers
        return FALSE;
    }
    if (InjectedFault("link", p->path) || !StillNamed(p)) return FALSE;
    // Through the descriptor itself: the link is to the very file that was opened.
    std::string self = "/proc/self/fd/" + std::to_string(p->fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

BOOL CFolder::FileNumber(DWORD64* pnNumber) const {
    struct stat st;
    if (fstat(m_pState->fd, &st) != 0) return FALSE;
    *pnNumber = (DWORD64)st.st_ino;
    return TRUE;
}

BOOL CFolder::IsReadOnly() const { return (m_pState->st.st_mode & 0222) == 0; }

BOOL IsOutOfHandles(DWORD dwError) { return dwError == EMFILE || dwError == ENFILE; }

BOOL IsMissing(DWORD dwError) { return dwError == ENOENT; }

BOOL CFolder::OpenPath(const char* pszPath, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    std::string path = ToPosixPath(pszPath);
    RecordOpen(path);
    Hook(path);
    if (path.empty()) {
        errno = ENOENT;
        return FALSE;
    }
    // A trailing separator still there names a folder ("f/" is no file).
    bool bFolderOnly = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string folder, name;
    SplitPath(path, folder, name);
    if (name.empty()) name = ".";  // "/" itself
    int fdParent = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdParent < 0) return FALSE;
    // O_PATH opens a link itself, to be told apart on its handle.
    int fd = openat(fdParent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int nError = errno;
    if (fd >= 0 && fstat(fd, &st) != 0) nError = errno;
    bool bLink = fd >= 0 && S_ISLNK(st.st_mode);
    int fdUse = -1;
    if (fd < 0) {
    } else if (bFolderOnly && !S_ISDIR(st.st_mode)) {
        nError = ENOTDIR;
    } else if (bLink && (nFlags & kDelete)) {
        fdUse = fd;  // the link itself, to be deleted as itself
        fd = -1;
    } else if (bLink && (nFlags & kFollowLink)) {
        // A file that a link leads to is read by its contents; a linked folder is never walked.
        fdUse = openat(fdParent, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        nError = errno;
        struct stat target;
        if (fdUse >= 0 && (fstat(fdUse, &target) != 0 || S_ISDIR(target.st_mode))) {
            close(fdUse);
            fdUse = -1;
            m_pszRefused = kLink;
        }
    } else if (bLink) {
        m_pszRefused = kLink;
    } else {
        // Reopened through the descriptor itself, so it stays the entry that was examined.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        fdUse = open(self.c_str(), (S_ISDIR(st.st_mode) ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_CLOEXEC);
        nError = errno;
    }
    if (fd >= 0) close(fd);
    if (fdUse < 0) {
        close(fdParent);
        errno = nError;
        return FALSE;
    }
    m_pState = NewState(fdUse, fdParent, name, path);
    m_bFolder = S_ISDIR(m_pState->st.st_mode);
    m_cbSize = (DWORD64)m_pState->st.st_size;
    return TRUE;
}

BOOL CFolder::OpenChild(const CFolder& parent, const Entry& e, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    const FolderState* pParent = parent.m_pState;
    std::string path = pParent->path + "/" + e.szName;
    RecordOpen(path);
    Hook(path);
    bool bFolder = e.kind == kEntryFolder;
    bool bLink = e.kind == kEntryFileLink || e.kind == kEntryOtherLink;
    int nOpen = bFolder ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW
                : bLink  ? O_PATH | O_NOFOLLOW  // the link itself, to be deleted as itself
                         : O_RDONLY | O_NONBLOCK | ((nFlags & kFollowLink) ? 0 : O_NOFOLLOW);
    if (bLink && (nFlags & kFollowLink)) nOpen = O_RDONLY | O_NONBLOCK;  // copied by its contents
    bool bDeleteOnly = !bFolder && (nFlags & kDelete) && !(nFlags & kRead);
    if (bDeleteOnly) nOpen = O_PATH | O_NOFOLLOW;  // only to be deleted
    if (Faulted(path, "open")) return FALSE;
    int fd = openat(pParent->fd, e.szName, nOpen | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP, or ENOTDIR for a folder: no longer what the listing showed.
        int nError = errno;
        struct stat now;
        if (nError == ELOOP || (bFolder && nError == ENOTDIR))
            m_pszRefused = fstatat(pParent->fd, e.szName, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode) ? kLink : kNotListed;
        errno = nError;
        return FALSE;
    }
    int fdParent = dup(pParent->fd);
    m_pState = NewState(fd, fdParent, e.szName, path);
    const struct stat& st = m_pState->st;
    bool bFollowed = (nFlags & kFollowLink) && !bFolder;
    bool bCheck = bFolder || (bLink && !bFollowed) || (nFlags & kChecked) || e.dwReparseTag != 0;
    if (bCheck && (S_ISDIR(st.st_mode) != bFolder || S_ISLNK(st.st_mode) != bLink || !SameId(pParent->fd, e, st)))
        m_pszRefused = kNotListed;
    else if ((nFlags & kSingleLink) && !bFolder && (bLink || st.st_nlink != 1))
        m_pszRefused = bLink ? kLink : kLinks;
    bool bIrregular = !m_pszRefused && !bFolder && !bDeleteOnly && !(bLink && !bFollowed) && !S_ISREG(st.st_mode);
    if (m_pszRefused || bIrregular) {
        Close();
        errno = ENOTSUP;  // only regular files are read: a FIFO or device would stall the walk
        return FALSE;
    }
    m_bFolder = bFolder;
    m_cbSize = (DWORD64)st.st_size;
    return TRUE;
}

BOOL CFolder::MakeChild(const CFolder& parent, const char* pszName) {
    Close();
    m_pszRefused = nullptr;
    const FolderState* pParent = parent.m_pState;
    std::string path = pParent->path + "/" + pszName;
    RecordOpen(path);
    Hook(path);
    if (WritesRefused(path)) {
        errno = EACCES;
        return FALSE;
    }
    // mkdirat makes nothing where a name is taken, a link too; the open then follows none.
    if (mkdirat(pParent->fd, pszName, 0777) != 0) return FALSE;
    int fd = openat(pParent->fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FALSE;
    m_pState = NewState(fd, dup(pParent->fd), pszName, path);
    m_bFolder = TRUE;
    m_cbSize = 0;
    return TRUE;
}

BOOL CFolder::Next(Entry* pEntry) {
    FolderState* p = m_pState;
    if (!p->pDir) {
        m_dwListingError = 0;
        int fd = dup(p->fd);
        p->pDir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!p->pDir) {
            m_dwListingError = (DWORD)errno;
            if (fd >= 0) close(fd);
            return FALSE;
        }
        p->pEnd = ListingEndOf(p->path);
    }
    for (;;) {
        if (p->pEnd && p->nListed >= p->pEnd->nEntries) {
            m_dwListingError = (DWORD)p->pEnd->nError;
            return FALSE;
        }
        errno = 0;  // readdir tells its end from a failure by errno alone
        dirent* pEnt = readdir(p->pDir);
        if (!pEnt) {
            m_dwListingError = (DWORD)errno;
            return FALSE;
        }
        size_t nLength = strlen(pEnt->d_name);
        if (IsDotsName(pEnt->d_name) || nLength >= sizeof pEntry->szName) continue;
        p->nListed++;
        memcpy(pEntry->szName, pEnt->d_name, nLength + 1);
        pEntry->cbSize = 0;
        pEntry->kind = KindAt(p->fd, pEnt->d_name, &pEntry->cbSize);
        pEntry->nId = (DWORD64)pEnt->d_ino;
        pEntry->nIdHigh = 0;
        pEntry->bId128 = FALSE;
        pEntry->dwReparseTag = 0;
        ListedAs(p->path + "/" + pEnt->d_name, pEntry);
        return TRUE;
    }
}

BOOL CFolder::Read(void* pBuffer, DWORD cb, DWORD* pcbRead) {
    ssize_t n = read(m_pState->fd, pBuffer, cb);
    *pcbRead = n > 0 ? (DWORD)n : 0;
    return n >= 0;
}

BOOL CFolder::CopyTo(const char* pszTarget) {
    if (Faulted(m_pState->path, "copy")) return FALSE;
    int nError = 0;
    BOOL bOk = CopyFromDescriptor(m_pState->fd, pszTarget);
    if (!bOk) nError = errno;
    errno = nError;
    return bOk;
}

BOOL CFolder::CopyToNew(const char* pszNew, CFolder* pKept) {
    RecordOpen(ToPosixPath(pszNew));
    if (!pKept) return CopyFromDescriptorTo(m_pState->fd, pszNew, true, nullptr);
    pKept->Close();
    int fdKept = -1;
    return CopyFromDescriptorTo(m_pState->fd, pszNew, true, &fdKept) && pKept->Hold(FileState(fdKept, ToPosixPath(pszNew)), FALSE);
}

BOOL CFolder::Delete() {
    FolderState* p = m_pState;
    Hook(p->path);
    if (Faulted(p->path, "delete")) return FALSE;
    if (InjectedFault("delete", p->path)) return FALSE;
    // The name must still be this entry: whatever was put there since is left alone.
    if (!StillNamed(p)) return FALSE;
    return unlinkat(p->fdParent, p->name.c_str(), S_ISDIR(p->st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

CString CFolder::FinalPath() const {
    char szReal[4096];
    std::string self = "/proc/self/fd/" + std::to_string(m_pState->fd);
    ssize_t n = readlink(self.c_str(), szReal, sizeof szReal - 1);
    if (n <= 0) return CString();
    szReal[n] = 0;
    for (char* pc = szReal; *pc; pc++)
        if (*pc == '/') *pc = '\\';  // as CanonicalPath gives it
    return CString(szReal);
}

BOOL CFolder::OpenAgain(const CFolder& held, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    const FolderState* pHeld = held.m_pState;
    RecordOpen(pHeld->path);
    Hook(pHeld->path);  // the moment to swap its path: the open below never goes by it
    bool bFolder = S_ISDIR(pHeld->st.st_mode);
    int fd = bFolder ? openat(pHeld->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : open(("/proc/self/fd/" + std::to_string(pHeld->fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FALSE;
    (void)nFlags;  // a descriptor may be deleted through its folder's in any case
    int fdParent = pHeld->fdParent >= 0 ? dup(pHeld->fdParent) : -1;
    m_pState = NewState(fd, fdParent, pHeld->name, pHeld->path);
    m_bFolder = bFolder;
    m_cbSize = (DWORD64)m_pState->st.st_size;
    return TRUE;
}

namespace {
CString KeyOfStat(const struct stat& st) {
    char sz[48];
    snprintf(sz, sizeof sz, "%08llx-%016llx", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
    return CString(sz);
}
}  // namespace

CString FolderKey(const CFolder& folder) {
    struct stat st;
    if (!folder.m_pState || fstat(folder.m_pState->fd, &st) != 0) return CString();
    return KeyOfStat(st);
}

// Up by "..", each relative to the descriptor below, until the root, whose ".." is itself; a
// key asks nothing here, so a known own key changes nothing.
CString FolderChainKeys(const CFolder& folder, const CString*) {
    if (!folder.m_pState) return CString();
    int fd = dup(folder.m_pState->fd);
    CString strKeys;
    for (int nDepth = 0; fd >= 0 && nDepth < 4096; nDepth++) {
        struct stat st, up;
        int fdUp = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);  // no right to list it is needed
        bool bOk = fstat(fd, &st) == 0 && fdUp >= 0 && fstat(fdUp, &up) == 0;
        close(fd);
        fd = fdUp;
        if (!bOk) break;
        if (!strKeys.IsEmpty()) strKeys += " ";
        strKeys += KeyOfStat(st);
        if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) {
            close(fd);
            return strKeys;
        }
    }
    if (fd >= 0) close(fd);
    return CString();
}
