#include "FileSystem.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "PosixCopy.h"
#include "PosixPath.h"
#include "PosixPath.h"
#include "StandIns.h"
#include "StandIns.h"

EntryKind ExamineEntry(const char* pszPath, DWORD64* pcbSize) {
    std::string path = ToPosixPath(pszPath);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return kEntryMissing;  // "" too, with ENOENT
    if (S_ISDIR(st.st_mode)) return kEntryFolder;
    if (pcbSize) *pcbSize = (DWORD64)st.st_size;
    if (!S_ISLNK(st.st_mode)) return kEntryFile;
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) {
        if (pcbSize) *pcbSize = (DWORD64)target.st_size;  // what the copy reads
        return kEntryFileLink;
    }
    return kEntryOtherLink;
}

BOOL IsFolderOrLinkToOne(const char* pszPath) {
    struct stat st;
    return stat(ToPosixPath(pszPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL MakeFolder(const char* pszPath) {
    std::string path = ToPosixPath(pszPath);
    return !InjectedFault("make-folder", path) && mkdir(path.c_str(), 0777) == 0;
}

namespace {
// Writes all of nLength bytes, or fails.
bool WriteAll(int fd, const char* p, ssize_t nLength) {
    while (nLength > 0) {
        ssize_t n = write(fd, p, (size_t)nLength);
        if (n <= 0) return false;
        p += n;
        nLength -= n;
    }
    return true;
}

// Copies from the current offsets to the end of the input. A short read that has reached the
// size taken at the start is the end, as the further read would say: that read is saved (a
// small file then takes one read). Short reads before that size go on reading.
bool CopyByReadWrite(int fdIn, int fdOut, off_t nExpected) {
    char buffer[64 * 1024];
    off_t nDone = 0;
    for (;;) {
        ssize_t n = read(fdIn, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0 || !WriteAll(fdOut, buffer, n)) return false;
        nDone += n;
        if (n < (ssize_t)sizeof buffer && nDone >= nExpected) return true;
    }
}

}  // namespace

// The kernel copies without a trip through user space where it can; small files go the plain way.
bool CopyFileData(int fdIn, int fdOut, off_t nSize) {
    if (nSize < 256 * 1024) return CopyByReadWrite(fdIn, fdOut, nSize);
    // Reserving the blocks at once spares the file system growing the file page by page
    // (a quarter of a large copy's time on ext4). The size stays as it is; where the call is
    // not supported, or there is no room, the copy goes on without it.
    (void)fallocate(fdOut, FALLOC_FL_KEEP_SIZE, 0, nSize);
    off_t nLeft = nSize;
    while (nLeft > 0) {
        ssize_t n = copy_file_range(fdIn, nullptr, fdOut, nullptr, (size_t)nLeft, 0);
        if (n < 0) return lseek(fdIn, 0, SEEK_SET) == 0 && lseek(fdOut, 0, SEEK_SET) == 0 &&
                          ftruncate(fdOut, 0) == 0 && CopyByReadWrite(fdIn, fdOut, nSize);
        if (n == 0) break;
        nLeft -= n;
    }
    return CopyByReadWrite(fdIn, fdOut, 0);  // whatever grew since the size was taken
}

// The tests' stand-in for a folder that the user may only read.
bool WritesRefused(const std::string& target) {
    const std::string& refused = TheStandIns().refuseWritesUnder;
    if (refused.empty()) return false;
    std::string folder = ToPosixPath(refused.c_str()) + "/";
    return target.compare(0, folder.size(), folder) == 0;
}

BOOL CopyFromDescriptorTo(int fdIn, const char* pszTarget, bool bNew, int* pfdKept) {
    std::string target = ToPosixPath(pszTarget);
    if (WritesRefused(target)) {
        errno = EACCES;
        return FALSE;
    }
    if (bNew && InjectedFault("write-new", target)) return FALSE;
    if (pfdKept && InjectedFault("write-new-kept", target)) return FALSE;
    struct stat st;
    if (fstat(fdIn, &st) != 0) return FALSE;
    // errno tells the caller why; a file that is not regular is refused as not supported.
    if (!S_ISREG(st.st_mode)) {
        errno = ENOTSUP;
        return FALSE;
    }
    int nCreate = bNew ? O_EXCL | O_NOFOLLOW : O_TRUNC;
    int fdOut = open(target.c_str(), O_WRONLY | O_CREAT | nCreate | O_CLOEXEC, st.st_mode & 0777);
    if (fdOut < 0) return FALSE;
    bool bOk = CopyFileData(fdIn, fdOut, st.st_size);
    if (bNew && bOk) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        bOk = futimens(fdOut, times) == 0 && !InjectedFault("write-new-data", target);
    }
    if (bOk && pfdKept) {
        *pfdKept = fdOut;
        return TRUE;
    }
    bOk = close(fdOut) == 0 && bOk;
    if (!bOk && bNew) {
        int nError = errno;
        unlink(target.c_str());  // a part-written new file is no copy
        errno = nError;
    }
    return bOk;
}

BOOL CopyFromDescriptor(int fdIn, const char* pszTarget) { return CopyFromDescriptorTo(fdIn, pszTarget, false); }

CString CanonicalPath(const char* pszPath) {
    std::string path = ToPosixPath(pszPath);
    if (path.empty()) return CString();
    if (path[0] != '/') {
        char szCwd[PATH_MAX];
        if (!getcwd(szCwd, sizeof szCwd)) return CString();
        path = std::string(szCwd) + "/" + path;
    }
    // Resolve the longest part that exists; the rest is appended as written.
    std::string rest;
    for (;;) {
        char szResolved[PATH_MAX];
        if (realpath(path.c_str(), szResolved)) {
            std::string full = std::string(szResolved) + rest;
            while (full.size() > 1 && full.back() == '/') full.pop_back();
            for (char& c : full)
                if (c == '/') c = '\\';
            return CString(full.c_str());
        }
        size_t nSlash = path.find_last_of('/');
        if (nSlash == std::string::npos || nSlash == 0) return CString();
        rest = path.substr(nSlash) + rest;
        path.erase(nSlash);
    }
}

BOOL PathTextsEqual(const char* pszA, const char* pszB) { return strcmp(pszA, pszB) == 0; }

CString CurrentFolder() {
    char szCwd[PATH_MAX];
    return getcwd(szCwd, sizeof szCwd) ? CString(szCwd) : CString();
}

BOOL MakeCurrentFolder(const char* pszPath) { return chdir(ToPosixPath(pszPath).c_str()) == 0; }

CString PathInCurrentFolder(const char* pszName) {
    char szCwd[PATH_MAX];
    if (!*pszName || !getcwd(szCwd, sizeof szCwd)) return CString();
    return CString(szCwd) + (strcmp(szCwd, "/") == 0 ? "" : "/") + pszName;
}

// Names are UTF-8 bytes here: a lead byte starts a character, one of four bytes a pair.
// UTF-8 never uses a byte below 0x80 inside a character; a test may stand in a double-byte code page.
const char* NextPathChar(const char* p) {
    if (!*p) return p;
    const auto& leadByte = TheStandIns().leadByte;
    return leadByte && leadByte((unsigned char)*p) && p[1] ? p + 2 : p + 1;
}

int PathCharCount(const char* psz, int nBytes) {
    int n = 0;
    for (int i = 0; i < nBytes; i++) {
        unsigned char c = (unsigned char)psz[i];
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

namespace {
// Whether the folder path (absolute), or any folder above it, is the outer one by device and
// inode. The first that exists gives its real path in *pReal, links resolved.
bool AncestorIs(std::string path, const struct stat& outer, std::string* pReal) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
        struct stat st;
        bool bFound = stat(path.c_str(), &st) == 0;
        if (bFound && st.st_dev == outer.st_dev && st.st_ino == outer.st_ino) return true;
        if (bFound && pReal) {
            char szReal[PATH_MAX];
            if (realpath(path.c_str(), szReal)) *pReal = szReal;
            pReal = nullptr;  // only the nearest existing one
        }
        if (path == "/") return false;
        size_t nSlash = path.find_last_of('/');
        path.erase(nSlash == 0 ? 1 : nSlash);
    }
}
}  // namespace

// By identity: the inner path's folders as spelled, and those of the real path of the nearest
// one that exists, are each compared with the outer folder.
BOOL FolderHolds(const char* pszOuter, const char* pszInner) {
    if (!pszOuter || !*pszOuter || !pszInner || !*pszInner) return FALSE;
    struct stat outer;
    if (stat(ToPosixPath(pszOuter).c_str(), &outer) != 0) return PathTextHolds(pszOuter, pszInner);  // no identity to go by
    std::string inner = ToPosixPath(pszInner);
    if (inner[0] != '/') {
        char szCwd[PATH_MAX];
        if (!getcwd(szCwd, sizeof szCwd)) return FALSE;
        inner = std::string(szCwd) + "/" + inner;
    }
    std::string real;
    return AncestorIs(inner, outer, &real) || (!real.empty() && AncestorIs(real, outer, nullptr));
}

BOOL IsAbsolutePath(const char* pszPath) { return pszPath && (pszPath[0] == '/' || pszPath[0] == '\\'); }

// Only "/": the stand-in knows no drives, and a mount point is an ordinary folder here.
BOOL IsVolumeRoot(const char* pszPath) {
    return pszPath && *pszPath && strcmp(CanonicalPath(pszPath), "\\") == 0;
}
