#include "FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileSystem.h"
#include "PosixCopy.h"
#include "PosixPath.h"
#include "StandIns.h"

bool InjectedFault(const char* pszCall, const std::string& path) {
    const auto& fault = TheStandIns().fileFault;
    int nError = fault ? fault(pszCall, path) : 0;
    if (nError) errno = nError;
    return nError != 0;
}

BOOL IsNameTaken(DWORD dwError) { return dwError == EEXIST; }

BOOL IsReplaceRefused(DWORD dwError) { return dwError == EACCES || dwError == EBUSY || dwError == ETXTBSY; }

BOOL RenameEntry(const char* pszFrom, const char* pszTo) {
    std::string from = ToPosixPath(pszFrom);
    std::string to = ToPosixPath(pszTo);
    if (WritesRefused(from) || WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("rename", from)) return FALSE;
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

BOOL ReplaceEntry(const char* pszFrom, const char* pszTo) {
    std::string from = ToPosixPath(pszFrom);
    std::string to = ToPosixPath(pszTo);
    if (WritesRefused(from) || WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("rename-replace", from)) return FALSE;
    return rename(from.c_str(), to.c_str()) == 0;
}

BOOL LinkEntry(const char* pszExisting, const char* pszNew) {
    std::string from = ToPosixPath(pszExisting);
    std::string to = ToPosixPath(pszNew);
    if (WritesRefused(to)) {
        errno = EACCES;
        return FALSE;
    }
    if (TheStandIns().bNoHardLinks) {
        errno = ERROR_NOT_SUPPORTED;
        return FALSE;
    }
    if (InjectedFault("link", from)) return FALSE;
    return link(from.c_str(), to.c_str()) == 0;
}

BOOL WriteJournalFile(const char* pszPath, const char* pData, DWORD cb) {
    std::string path = ToPosixPath(pszPath);
    if (WritesRefused(path)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("journal-write", path)) return FALSE;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return FALSE;
    DWORD nDone = 0;
    while (nDone < cb) {
        ssize_t n = write(fd, pData + nDone, cb - nDone);
        if (n <= 0) break;
        nDone += (DWORD)n;
    }
    // A cut in the middle of the write, as a kill would leave it.
    const auto& cut = TheStandIns().journalCut;
    if (cut && nDone == cb) {
        int nKeep = cut(path);
        if (nKeep >= 0 && (DWORD)nKeep < cb) {
            int nCut = ftruncate(fd, nKeep);
            (void)nCut;  // the write fails either way
            close(fd);
            errno = EINTR;
            return FALSE;
        }
    }
    BOOL bOk = nDone == cb && fsync(fd) == 0;
    int nError = errno;
    if (close(fd) != 0 && bOk) return FALSE;
    errno = nError;
    return bOk;
}

BOOL RemoveJournalFile(const char* pszPath) {
    std::string path = ToPosixPath(pszPath);
    if (WritesRefused(path)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("journal-delete", path)) return FALSE;
    return unlink(path.c_str()) == 0;
}

// The stand-in knows no attributes that keep a file.
BOOL ClearOwnAttributes(const char*) { return FALSE; }

BOOL FlushVolumeOf(const char* pszPath) {
    TheStandIns().flushedVolumes.push_back(pszPath);
    int fd = open(ToPosixPath(pszPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    BOOL bOk = syncfs(fd) == 0;
    close(fd);
    return bOk;
}

BOOL IsOnLocalVolume(const char*) { return TRUE; }

// No restart removes anything here.
BOOL RemoveAtRestart(const char*) {
    errno = ENOTSUP;
    return FALSE;
}

CString RunningImagePath() {
    char sz[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0) return CString();
    sz[n] = 0;
    return CString(sz);
}

BOOL IsSameFile(const char* pszA, const char* pszB) {
    struct stat a;
    struct stat b;
    return lstat(ToPosixPath(pszA).c_str(), &a) == 0 && lstat(ToPosixPath(pszB).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

BOOL IsSameFileInFolder(const char* pszA, const char* pszB) { return IsSameFile(pszA, pszB); }

BOOL FileNumberOf(const char* pszPath, DWORD64* pnNumber) {
    struct stat st;
    if (lstat(ToPosixPath(pszPath).c_str(), &st) != 0) return FALSE;
    *pnNumber = (DWORD64)st.st_ino;
    return TRUE;
}
