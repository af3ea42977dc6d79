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
