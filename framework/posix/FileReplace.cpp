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

namespace {
// The new file's data, mode and modification time from fdIn; false on failure.
bool FillNewFile(int fdIn, const struct stat& st, int fdOut) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return CopyFileData(fdIn, fdOut, st.st_size) && fchmod(fdOut, st.st_mode & 0777) == 0 && futimens(fdOut, times) == 0;
}

// Closes fd and gives back the error of the failure before it.
void CloseKeepingError(int fd) {
    int nError = errno;
    close(fd);
    errno = nError;
}
}  // namespace

BOOL WriteNewFile(const char* pszSource, const char* pszNew) {
    std::string target = ToPosixPath(pszNew);
    if (WritesRefused(target)) {
        errno = EACCES;
        return FALSE;
    }
    if (InjectedFault("write-new", target)) return FALSE;
    // O_NONBLOCK: a FIFO or device must not stall the walk; only regular files are copied.
    int fdIn = open(ToPosixPath(pszSource).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fdIn < 0) return FALSE;
    struct stat st;
    bool bStat = fstat(fdIn, &st) == 0;
    if (!bStat || !S_ISREG(st.st_mode)) {
        if (bStat) errno = ENOTSUP;  // a file that is not regular is not copied
        CloseKeepingError(fdIn);
        return FALSE;
    }
    int fdOut = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fdOut < 0) {
        CloseKeepingError(fdIn);
        return FALSE;
    }
    bool bOk = FillNewFile(fdIn, st, fdOut) && !InjectedFault("write-new-data", target);
    bOk = close(fdOut) == 0 && bOk;
    if (!bOk) {
        int nError = errno;
        unlink(target.c_str());
        errno = nError;
    }
    CloseKeepingError(fdIn);
    return bOk;
}

TargetState CheckTarget(const char* pszPath, BOOL) {
    std::string path = ToPosixPath(pszPath);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kTargetMissing : kTargetRefused;
    if (WritesRefused(path)) {
        errno = EACCES;
        return kTargetRefused;
    }
    if (InjectedFault("check", path)) return kTargetRefused;
    // As a copy over it would be refused.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return kTargetRefused;
    }
    return kTargetReady;
}

TargetState MoveTargetAside(const char* pszPath, BOOL bRenameOnly, const char* pszAside) {
    TargetState state = CheckTarget(pszPath, bRenameOnly);
    if (state != kTargetReady) return state;
    return RenameEntry(pszPath, pszAside) ? kTargetReady : kTargetRefused;
}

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

BOOL RemoveOwnFile(const char* pszPath) {
    std::string path = ToPosixPath(pszPath);
    return !InjectedFault("remove-own", path) && unlink(path.c_str()) == 0;
}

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
