#include "FileSystem.h"

#include "WidePath.h"

// Every call goes through the wide API with the path's WidePath form: names beyond the
// ANSI code page and paths of any length reach the system as they are.

EntryKind ExamineEntry(const char* pszPath) {
    WidePath path(pszPath);
    if (!*pszPath || !path.Get()) return kEntryMissing;
    DWORD dwAttributes = GetFileAttributesW(path.Get());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return kEntryMissing;
    // A reparse point may lead anywhere; under Wine even a file link hides behind plain
    // attributes, and one that shows is never followed.
    if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryOtherLink : kEntryFileLink;
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryFolder : kEntryFile;
}

BOOL MakeFolder(const char* pszPath) {
    WidePath path(pszPath);
    return path.Get() && CreateDirectoryW(path.Get(), nullptr);
}

BOOL CopyFileContents(const char* pszSource, const char* pszTarget) {
    WidePath source(pszSource);
    WidePath target(pszTarget);
    return source.Get() && target.Get() && CopyFileW(source.Get(), target.Get(), FALSE);
}

namespace {
// Whether two UTF-16 texts name the same thing: ordinal and case-insensitive, as NTFS compares.
bool WideNamesEqual(const wchar_t* pszA, int cchA, const wchar_t* pszB, int cchB) {
    return CompareStringOrdinal(pszA, cchA, pszB, cchB, TRUE) == CSTR_EQUAL;
}

// Whether the handle is the entry named by pszPath itself, not what a link leads to: the
// handle's own name below its volume ("\dir\file") against the absolute path less its volume.
// The name query is cheaper than asking for the whole final path.
bool HandleIsEntry(HANDLE h, const wchar_t* pszPath) {
    WideText named;
    DWORD n = FullWidePath(pszPath, named);
    const wchar_t* p = named.Get();
    // Drop the volume: "X:" of a drive, or the first backslash of a "\\server\share" path.
    DWORD nVolume = n >= 2 && p[1] == L':' ? 2 : p[0] == L'\\' ? 1 : 0;
    if (n <= nVolume) return false;
    union {
        FILE_NAME_INFO info;
        BYTE ab[sizeof(FILE_NAME_INFO) + 2 * MAX_PATH * sizeof(WCHAR)];
    } small;
    FILE_NAME_INFO* pInfo = &small.info;
    BOOL bNamed = GetFileInformationByHandleEx(h, FileNameInfo, pInfo, sizeof small);
    if (!bNamed && GetLastError() == ERROR_MORE_DATA) {
        DWORD cb = sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR);
        pInfo = static_cast<FILE_NAME_INFO*>(HeapAlloc(GetProcessHeap(), 0, cb));
        bNamed = pInfo && GetFileInformationByHandleEx(h, FileNameInfo, pInfo, cb);
    }
    bool bEqual = bNamed && WideNamesEqual(pInfo->FileName, (int)(pInfo->FileNameLength / sizeof(WCHAR)),
                                           p + nVolume, (int)(n - nVolume));
    if (pInfo && pInfo != &small.info) HeapFree(GetProcessHeap(), 0, pInfo);
    return bEqual;
}
}  // namespace

// Under Wine a link to a file looks like a plain file, and deleting it by name deletes what
// it leads to. So the file is opened, checked to be the entry itself, and deleted through
// that handle; a file that turns out to be something else stays and counts as a failure.
BOOL RemoveFileEntry(const char* pszPath) {
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    HANDLE h = CreateFileW(path.Get(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool bEntry = HandleIsEntry(h, path.Get());
    // Not the entry itself (a link seen through, or a spelling the check cannot match).
    if (!bEntry) SetLastError(ERROR_CANT_ACCESS_FILE);
    BOOL bOk = bEntry && SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(h);
    return bOk;
}

BOOL RemoveFolderEntry(const char* pszPath) {
    WidePath path(pszPath);
    return path.Get() && RemoveDirectoryW(path.Get());
}

// Wine removes what a link leads to rather than the link, so a link is never removed here.
BOOL RemoveLinkEntry(const char*) { return FALSE; }

namespace {
// A UTF-16 text as a narrow string in the code page; empty when the code page cannot hold it.
CString NarrowString(const wchar_t* psz, int cch) {
    int n = cch > 0 ? NarrowInto(psz, cch, nullptr, 0) : -1;
    if (n <= 0) return CString();
    CString str;
    str.Preallocate(n);
    char* pszOut = str.GetBuffer();
    if (NarrowInto(psz, cch, pszOut, n) != n) return CString();
    pszOut[n] = 0;
    return CString((const char*)pszOut);
}
}  // namespace

CString CanonicalPath(const char* pszPath) {
    WideText text;
    WideText full;
    if (!*pszPath || !WidenText(pszPath, text)) return CString();
    // GetFullPathNameW has made every / a \. Keep "X:\" whole; drop any other trailing separator.
    DWORD n = FullWidePath(text.Get(), full);
    while (n > 3 && full.Get()[n - 1] == L'\\') n--;
    return NarrowString(full.Get(), (int)n);
}

CString PathInCurrentFolder(const char* pszName) {
    WideText folder;
    DWORD n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    if (n >= folder.Capacity() && folder.Reserve(n)) n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    CString str = n < folder.Capacity() && *pszName ? NarrowString(folder.Get(), (int)n) : CString();
    if (str.IsEmpty()) return str;
    // "C:\" ends in its separator; every other folder is named without one.
    if (folder.Get()[n - 1] != L'\\') str += "\\";
    str += pszName;
    return str;
}

BOOL PathTextsEqual(const char* pszA, const char* pszB) {
    WideText a;
    WideText b;
    return WidenText(pszA, a) && WidenText(pszB, b) && WideNamesEqual(a.Get(), -1, b.Get(), -1);
}

int PathCharCount(const char* psz, int nBytes) {
    if (nBytes == 0) return 0;
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, psz, nBytes, nullptr, 0);
    return n > 0 ? n : -1;
}

// By the canonical texts: some leading part of the inner path that ends at a separator (or
// the whole of it) names the outer one. A root such as "X:\" already ends in its separator.
BOOL FolderHolds(const char* pszOuter, const char* pszInner) {
    if (!pszOuter || !*pszOuter || !pszInner || !*pszInner) return FALSE;
    CString strOuter = CanonicalPath(pszOuter);
    CString strInner = CanonicalPath(pszInner);
    int nInner = strInner.GetLength();
    if (strOuter.IsEmpty() || nInner == 0) return FALSE;
    // Whole texts are compared, since a case-insensitive match may differ in length in bytes.
    for (int n = 1; n <= nInner; n++) {
        bool bBoundary = n == nInner || strInner.GetAt(n) == '\\' || strInner.GetAt(n - 1) == '\\';
        if (bBoundary && PathTextsEqual(strOuter, strInner.Left(n))) return TRUE;
    }
    return FALSE;
}

namespace {
// The parts of a text between its backslashes, empty ones not counted.
int PartCount(const char* p) {
    int nParts = 0;
    for (; *p; p++)
        if (*p != '\\' && (p[1] == '\\' || !p[1])) nParts++;
    return nParts;
}
}  // namespace

BOOL IsVolumeRoot(const char* pszPath) {
    // \\?\X:\ and \\?\UNC\ come back in their plain forms, with no trailing separator but in "X:\".
    CString strFull = CanonicalPath(pszPath ? pszPath : "");
    const char* p = strFull;
    if (!*p) return FALSE;
    // A drive: "X:\", or "X:" from "\\?\X:".
    if (strFull.GetLength() <= 3 && p[1] == ':') return TRUE;
    // "\\server\share", and "\\?\Volume{...}" or "\\.\X:": two parts after the leading pair.
    return p[0] == '\\' && p[1] == '\\' && PartCount(p + 2) <= 2;
}
