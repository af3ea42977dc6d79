#include "FileReplace.h"

#include "WidePath.h"

namespace {
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes all of cb bytes. A short write (Wine's answer when the disk fills) is written on
// from where it stopped, so that the failure comes with the system's own error.
bool WriteAll(HANDLE hOut, const BYTE* p, DWORD cb) {
    while (cb > 0) {
        DWORD cbWritten = 0;
        if (!WriteFile(hOut, p, cb, &cbWritten, nullptr)) return false;
        if (cbWritten == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        p += cbWritten;
        cb -= cbWritten;
    }
    return true;
}

// Reads hIn to its end into hOut.
bool CopyData(HANDLE hIn, HANDLE hOut) {
    BYTE ab[64 * 1024];
    for (;;) {
        DWORD cbRead = 0;
        if (!ReadFile(hIn, ab, sizeof ab, &cbRead, nullptr)) return false;
        if (cbRead == 0) return true;
        if (!WriteAll(hOut, ab, cbRead)) return false;
    }
}

// Writes the source's data, attributes and last-write time into the new file.
bool FillNewFile(HANDLE hIn, const wchar_t* pszNew) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(hIn, FileBasicInfo, &basic, sizeof basic)) return false;
    DWORD dwAttributes = basic.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                 FILE_ATTRIBUTE_ARCHIVE);
    HANDLE hOut = CreateFileW(pszNew, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              dwAttributes ? dwAttributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) return false;
    FILETIME written;
    written.dwLowDateTime = basic.LastWriteTime.LowPart;
    written.dwHighDateTime = (DWORD)basic.LastWriteTime.HighPart;
    bool bOk = CopyData(hIn, hOut) && SetFileTime(hOut, nullptr, nullptr, &written);
    if (!bOk) {
        // A new file cut short goes at once, through its own handle; the write's error stays.
        DWORD dwError = GetLastError();
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(hOut, FileDispositionInfo, &disposition, sizeof disposition);
        SetLastError(dwError);
    }
    if (!CloseHandle(hOut) && bOk) return false;
    return bOk;
}
}  // namespace

BOOL IsNameTaken(DWORD dwError) { return dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS; }

BOOL WriteNewFile(const char* pszSource, const char* pszNew) {
    WidePath source(pszSource);
    WidePath target(pszNew);
    if (!source.Get() || !target.Get()) return FALSE;
    // Shared as CopyFileW shares its source.
    HANDLE hIn = CreateFileW(source.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (hIn == INVALID_HANDLE_VALUE) return FALSE;
    bool bOk = FillNewFile(hIn, target.Get());
    DWORD dwError = GetLastError();
    CloseHandle(hIn);
    SetLastError(dwError);
    return bOk;
}

namespace {
// Opens a target as a replacement needs it (see CheckTarget): INVALID_HANDLE_VALUE, with the
// error, when refused.
HANDLE OpenTarget(const wchar_t* pszPath, BOOL bRenameOnly) {
    DWORD dwAccess = bRenameOnly ? DELETE : GENERIC_WRITE | DELETE;
    HANDLE h = CreateFileW(pszPath, dwAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD dwError = GetLastError();
    if (h == INVALID_HANDLE_VALUE && dwError == ERROR_ACCESS_DENIED && !bRenameOnly) {
        // No one may write a read-only file, and renaming it needs no change to it.
        DWORD dwAttributes = GetFileAttributesW(pszPath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY) &&
            !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            h = CreateFileW(pszPath, DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            dwError = GetLastError();
        }
    }
    SetLastError(dwError);
    return h;
}

}  // namespace

TargetState CheckTarget(const char* pszPath, BOOL bRenameOnly) {
    WidePath path(pszPath);
    if (!path.Get()) return kTargetRefused;
    HANDLE h = OpenTarget(path.Get(), bRenameOnly);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kTargetMissing : kTargetRefused;
    CloseHandle(h);
    return kTargetReady;
}

TargetState MoveTargetAside(const char* pszPath, BOOL bRenameOnly, const char* pszAside) {
    TargetState state = CheckTarget(pszPath, bRenameOnly);
    if (state != kTargetReady) return state;
    // By path: under Wine a rename through a handle that is open already took twice as long
    // as MoveFileExW.
    return RenameEntry(pszPath, pszAside) ? kTargetReady : kTargetRefused;
}

BOOL RenameEntry(const char* pszFrom, const char* pszTo) {
    WidePath from(pszFrom);
    WidePath to(pszTo);
    return from.Get() && to.Get() && MoveFileExW(from.Get(), to.Get(), 0);
}

namespace {
// Clears the read-only, hidden and system attributes of a file of our own through a handle to
// the entry itself. Not for a file with another name: in a folder that the user owns, that
// name could be a hard link to a system file, whose attributes an elevated run must not touch.
bool ClearOwnAttributes(const wchar_t* pszPath) {
    HANDLE h = CreateFileW(pszPath, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Wine refuses that access to a read-only file of a user who is not root, and then lets a
    // handle for reading them change the attributes.
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(pszPath, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD kKeeping = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    BY_HANDLE_FILE_INFORMATION info = {};
    FILE_BASIC_INFO basic = {};
    bool bOk = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               (info.dwFileAttributes & kKeeping);
    DWORD dwLeft = info.dwFileAttributes & ~kKeeping;
    basic.FileAttributes = dwLeft ? dwLeft : FILE_ATTRIBUTE_NORMAL;  // 0 would change nothing
    bOk = bOk && SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(h);
    return bOk;
}
}  // namespace

BOOL RemoveOwnFile(const char* pszPath) {
    if (RemoveFileEntry(pszPath)) return TRUE;
    DWORD dwError = GetLastError();
    WidePath path(pszPath);
    // Only a removal that an attribute refused is tried again, and only once.
    if (!path.Get() || !ClearOwnAttributes(path.Get())) {
        SetLastError(dwError);
        return FALSE;
    }
    return RemoveFileEntry(pszPath);
}

BOOL RemoveAtRestart(const char* pszPath) {
    WidePath path(pszPath);
    return path.Get() && MoveFileExW(path.Get(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

CString RunningImagePath() {
    WideText text;
    DWORD n = GetModuleFileNameW(nullptr, text.Get(), text.Capacity());
    if (n >= text.Capacity() && text.Reserve(32768)) n = GetModuleFileNameW(nullptr, text.Get(), text.Capacity());
    if (n == 0 || n >= text.Capacity()) return CString();
    int cb = NarrowInto(text.Get(), (int)n, nullptr, 0);
    if (cb <= 0) return CString();
    CString str;
    str.Preallocate(cb);
    char* psz = str.GetBuffer();
    if (NarrowInto(text.Get(), (int)n, psz, cb) != cb) return CString();
    psz[cb] = 0;
    return CString((const char*)psz);
}

namespace {
bool FileNumber(const char* pszPath, BY_HANDLE_FILE_INFORMATION& info) {
    WidePath path(pszPath);
    HANDLE h = path.Get() ? CreateFileW(path.Get(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                          : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return false;
    bool bOk = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    return bOk;
}
}  // namespace

BOOL IsSameFile(const char* pszA, const char* pszB) {
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return FileNumber(pszA, a) && FileNumber(pszB, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
