#include "FileReplace.h"

#include <winternl.h>

#include "WidePath.h"

namespace {
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}  // namespace

BOOL IsNameTaken(DWORD dwError) { return dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS; }

BOOL IsReplaceRefused(DWORD dwError) { return dwError == ERROR_ACCESS_DENIED || dwError == ERROR_SHARING_VIOLATION; }

BOOL RenameEntry(const char* pszFrom, const char* pszTo) {
    WidePath from(pszFrom);
    WidePath to(pszTo);
    return from.Get() && to.Get() && MoveFileExW(from.Get(), to.Get(), 0);
}

BOOL ReplaceEntry(const char* pszFrom, const char* pszTo) {
    WidePath from(pszFrom);
    WidePath to(pszTo);
    return from.Get() && to.Get() && MoveFileExW(from.Get(), to.Get(), MOVEFILE_REPLACE_EXISTING);
}

BOOL LinkEntry(const char* pszExisting, const char* pszNew) {
    WidePath existing(pszExisting);
    WidePath added(pszNew);
    return existing.Get() && added.Get() && CreateHardLinkW(added.Get(), existing.Get(), nullptr);
}

BOOL WriteJournalFile(const char* pszPath, const char* pData, DWORD cb) {
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    HANDLE h = CreateFileW(path.Get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD cbWritten = 0;
    BOOL bOk = WriteFile(h, pData, cb, &cbWritten, nullptr) && cbWritten == cb && FlushFileBuffers(h);
    DWORD dwError = GetLastError();
    if (!CloseHandle(h) && bOk) return FALSE;
    SetLastError(dwError);
    return bOk;
}

BOOL RemoveJournalFile(const char* pszPath) {
    WidePath path(pszPath);
    return path.Get() && DeleteFileW(path.Get());
}

namespace {
// Clears the read-only, hidden and system attributes of a file of our own through a handle to
// the entry itself. Not for a file with another name: in a folder that the user owns, that
// name could be a hard link to a system file, whose attributes an elevated run must not touch.
bool ClearAttributesOf(const wchar_t* pszPath) {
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

BOOL ClearOwnAttributes(const char* pszPath) {
    DWORD dwError = GetLastError();
    WidePath path(pszPath);
    if (path.Get() && ClearAttributesOf(path.Get())) return TRUE;
    SetLastError(dwError);  // the refusal that called for it stays the one told
    return FALSE;
}

BOOL FlushVolumeOf(const char* pszPath) {
    WidePath path(pszPath);
    wchar_t szRoot[MAX_PATH + 1];
    if (!path.Get() || !GetVolumePathNameW(path.Get(), szRoot, MAX_PATH + 1)) return FALSE;
    // "X:\" or "\\?\X:\": the volume's device is "\\.\X:".
    const wchar_t* psz = szRoot;
    if (psz[0] == L'\\' && psz[1] == L'\\' && psz[2] == L'?' && psz[3] == L'\\') psz += 4;
    if (!psz[0] || psz[1] != L':' || psz[2] != L'\\' || psz[3]) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    wchar_t szVolume[] = L"\\\\.\\X:";
    szVolume[4] = psz[0];
    HANDLE h = CreateFileW(szVolume, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL bOk = FlushFileBuffers(h);
    DWORD dwError = GetLastError();
    CloseHandle(h);
    SetLastError(dwError);
    return bOk;
}

BOOL IsOnLocalVolume(const char* pszPath) {
    WidePath path(pszPath);
    WideText root;
    if (!path.Get() || !root.Reserve(lstrlenW(path.Get()) + 2)) return FALSE;
    if (!GetVolumePathNameW(path.Get(), root.Get(), root.Capacity())) return FALSE;
    UINT nType = GetDriveTypeW(root.Get());
    return nType == DRIVE_FIXED || nType == DRIVE_REMOVABLE || nType == DRIVE_RAMDISK;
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
// The entry at pszPath itself (a link as itself, a folder too), opened to read its facts alone.
HANDLE OpenForFacts(const char* pszPath) {
    WidePath path(pszPath);
    if (!path.Get()) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.Get(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool FileNumber(const char* pszPath, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = OpenForFacts(pszPath);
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

namespace {
typedef LONG(NTAPI* QueryFileFn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
const int kFileInternalInformation = 6;

// The file number of pszPath, the entry itself, through ntdll: no volume query.
bool FileNumberAlone(const char* pszPath, LARGE_INTEGER& n) {
    static QueryFileFn pfnQuery = reinterpret_cast<QueryFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (!pfnQuery) return false;
    HANDLE h = OpenForFacts(pszPath);
    if (h == INVALID_HANDLE_VALUE) return false;
    IO_STATUS_BLOCK io;
    bool bOk = pfnQuery(h, &io, &n, sizeof n, kFileInternalInformation) >= 0;
    CloseHandle(h);
    return bOk;
}
}  // namespace

BOOL IsSameFileInFolder(const char* pszA, const char* pszB) {
    LARGE_INTEGER a;
    LARGE_INTEGER b;
    return FileNumberAlone(pszA, a) && FileNumberAlone(pszB, b) && a.QuadPart == b.QuadPart;
}

BOOL FileNumberOf(const char* pszPath, DWORD64* pnNumber) {
    LARGE_INTEGER n;
    if (!FileNumberAlone(pszPath, n)) return FALSE;
    *pnNumber = (DWORD64)n.QuadPart;
    return TRUE;
}
