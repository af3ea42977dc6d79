#include "LogFile.h"

#include <winternl.h>

#include "CFolder.h"

namespace {
const WCHAR kLogName[] = L"ORVEX-launcher.log";
const WCHAR kOldName[] = L"ORVEX-launcher.log.1";
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const NTSTATUS kNameNotFound = (NTSTATUS)0xC0000034L;
const NTSTATUS kNameCollision = (NTSTATUS)0xC0000035L;

const ULONG kFileRenameInformation = 10;

typedef NTSTATUS(NTAPI* SetInformationCall)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
typedef NTSTATUS(NTAPI* CreateFileCall)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

bool SameObject(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The handle's name on its volume (past every link, as the system resolved it) into psz.
bool HandleName(HANDLE h, WCHAR* psz, DWORD cch) {
    BYTE ab[sizeof(FILE_NAME_INFO) + (MAX_PATH + 32) * sizeof(WCHAR)];
    FILE_NAME_INFO* pInfo = reinterpret_cast<FILE_NAME_INFO*>(ab);
    if (!GetFileInformationByHandleEx(h, FileNameInfo, pInfo, sizeof ab)) return false;
    DWORD n = pInfo->FileNameLength / sizeof(WCHAR);
    if (n >= cch) return false;
    for (DWORD i = 0; i < n; i++) psz[i] = pInfo->FileName[i];
    psz[n] = 0;
    return true;
}

// Whether the folder at psz, whose attributes show a reparse point, stands for another name, by
// the tag that its folder's listing gives (a cloud or deduplicated folder is none).
bool ListedAsLink(const WCHAR* psz) {
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(psz, &data);
    if (hFind == INVALID_HANDLE_VALUE) return true;
    FindClose(hFind);
    const WCHAR* pszName = psz + lstrlenW(psz);
    while (pszName > psz && pszName[-1] != L'\\') pszName--;
    bool bItself = CompareStringOrdinal(data.cFileName, -1, pszName, -1, TRUE) == CSTR_EQUAL;
    return !bItself || !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || IsLinkTag(data.dwReserved0);
}

// Whether a handle opened as itself is a link, by its own tag.
bool HandleIsLink(HANDLE h, DWORD dwAttributes) {
    if (!(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) || IsLinkTag(tag.ReparseTag);
}

// Whether no folder on the way to pszFolder (a plain absolute path) is a link or a junction.
bool NoLinkOnTheWay(const WCHAR* pszFolder) {
    WCHAR sz[MAX_PATH + 32];
    lstrcpynW(sz, pszFolder, MAX_PATH + 32);
    int n = lstrlenW(sz);
    while (n > 3 && sz[n - 1] == L'\\') sz[--n] = 0;
    for (int i = 3; i <= n; i++) {
        if (i < n && sz[i] != L'\\') continue;
        WCHAR c = sz[i];
        sz[i] = 0;
        DWORD dw = GetFileAttributesW(sz);
        bool bLink = dw == INVALID_FILE_ATTRIBUTES || ((dw & FILE_ATTRIBUTE_REPARSE_POINT) && ListedAsLink(sz));
        sz[i] = c;
        if (bLink) return false;
    }
    return true;
}

// The temp folder, held open, when neither it nor a folder above it is a link: checked after
// the open, so that the handle is the folder that the path names through no link.
HANDLE OpenTempFolder(BY_HANDLE_FILE_INFORMATION& info) {
    WCHAR szTemp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, szTemp);
    if (n == 0 || n > MAX_PATH) return INVALID_HANDLE_VALUE;
    const DWORD dwFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(szTemp, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                           nullptr, OPEN_EXISTING, dwFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    bool bOk = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !HandleIsLink(h, info.dwFileAttributes) && NoLinkOnTheWay(szTemp);
    if (bOk) {
        HANDLE hAgain = CreateFileW(szTemp, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, dwFlags, nullptr);
        BY_HANDLE_FILE_INFORMATION again;
        bOk = hAgain != INVALID_HANDLE_VALUE && GetFileInformationByHandle(hAgain, &again) && SameObject(info, again);
        if (hAgain != INVALID_HANDLE_VALUE) CloseHandle(hAgain);
    }
    if (!bOk) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// pszName in the folder, opened relative to its handle without following a link there, or
// created; never created through a link (FILE_CREATE fails on any name that exists).
HANDLE OpenInFolder(HANDLE hFolder, const WCHAR* pszName) {
    static CreateFileCall pfnCreate = reinterpret_cast<CreateFileCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (!pfnCreate) return INVALID_HANDLE_VALUE;
    UNICODE_STRING name;
    name.Buffer = const_cast<WCHAR*>(pszName);
    name.Length = (USHORT)(lstrlenW(pszName) * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, hFolder, nullptr);
    const ULONG ulOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    const ACCESS_MASK access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE;
    const ULONG aulDisposition[] = {FILE_OPEN, FILE_CREATE, FILE_OPEN};  // another run may create it meanwhile
    NTSTATUS status = kNameNotFound;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 3; i++) {
        if ((i == 1 && status != kNameNotFound) || (i == 2 && status != kNameCollision)) break;
        IO_STATUS_BLOCK io;
        HANDLE hFile = nullptr;
        status = pfnCreate(&hFile, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                           aulDisposition[i], ulOptions, nullptr, 0);
        if (status >= 0) {
            h = hFile;
            break;
        }
    }
    return h;
}

// Whether the open file is a plain file of one link that lies in the folder under its own name:
// Wine follows a Unix link even so, and the handle then has the target's name.
bool IsPlainEntry(HANDLE hFile, HANDLE hFolder, const BY_HANDLE_FILE_INFORMATION& folder, BY_HANDLE_FILE_INFORMATION& info) {
    if (!GetFileInformationByHandle(hFile, &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (info.nNumberOfLinks != 1 || info.dwVolumeSerialNumber != folder.dwVolumeSerialNumber) return false;
    WCHAR szFolder[MAX_PATH + 32];
    WCHAR szFile[MAX_PATH + 64];
    if (!HandleName(hFolder, szFolder, MAX_PATH + 32) || !HandleName(hFile, szFile, MAX_PATH + 64)) return false;
    int n = lstrlenW(szFolder);
    if (n > 0 && szFolder[n - 1] == L'\\') szFolder[--n] = 0;
    lstrcatW(szFolder, L"\\");
    lstrcatW(szFolder, kLogName);
    return CompareStringOrdinal(szFolder, -1, szFile, -1, TRUE) == CSTR_EQUAL;
}

HANDLE OpenChecked(HANDLE hFolder, const BY_HANDLE_FILE_INFORMATION& folder, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = OpenInFolder(hFolder, kLogName);
    if (h != INVALID_HANDLE_VALUE && !IsPlainEntry(h, hFolder, folder, info)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return h;
}

// Renames the open log to the older name in its folder, replacing that entry itself (a link
// there is replaced, never followed). The native call takes the name relative to the folder's
// handle; Wine's SetFileInformationByHandle would take it relative to the current folder.
bool RenameToOld(HANDLE hFile, HANDLE hFolder) {
    static SetInformationCall pfnSet = reinterpret_cast<SetInformationCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (!pfnSet) return false;
    BYTE ab[sizeof(FILE_RENAME_INFO) + sizeof kOldName] = {};
    FILE_RENAME_INFO* pInfo = reinterpret_cast<FILE_RENAME_INFO*>(ab);
    pInfo->ReplaceIfExists = TRUE;
    pInfo->RootDirectory = hFolder;
    pInfo->FileNameLength = sizeof kOldName - sizeof(WCHAR);
    for (DWORD i = 0; i < sizeof kOldName / sizeof(WCHAR); i++) pInfo->FileName[i] = kOldName[i];
    IO_STATUS_BLOCK io;
    return pfnSet(hFile, &io, pInfo, sizeof ab, kFileRenameInformation) >= 0;
}
}  // namespace

HANDLE OpenRunLog(DWORD cbRotate) {
    BY_HANDLE_FILE_INFORMATION folder;
    HANDLE hFolder = OpenTempFolder(folder);
    if (hFolder == INVALID_HANDLE_VALUE) return hFolder;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = OpenChecked(hFolder, folder, info);
    if (h != INVALID_HANDLE_VALUE && (info.nFileSizeHigh || info.nFileSizeLow > cbRotate) && RenameToOld(h, hFolder)) {
        CloseHandle(h);
        h = OpenChecked(hFolder, folder, info);
    }
    CloseHandle(hFolder);
    return h;
}
