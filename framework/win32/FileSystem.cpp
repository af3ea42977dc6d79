#include "FileSystem.h"

#include <direct.h>

namespace {
// The text that a system call writes into a buffer of cch bytes, retried once with the size
// it asks for when MAX_PATH is too small; empty on failure. The call returns its text's
// length, or the size it needs, terminator included, as GetFullPathNameA does.
template <typename Fill>
CString SystemText(Fill fill) {
    char sz[MAX_PATH];
    DWORD n = fill(sz, MAX_PATH);
    if (n == 0) return CString();
    if (n < MAX_PATH) return CString(sz);
    CString strBig;
    strBig.Preallocate((int)n);
    DWORD m = fill(strBig.GetBuffer(), n + 1);
    if (m == 0 || m > n) return CString();
    return CString((const char*)strBig.GetBuffer());
}
}  // namespace

EntryKind ExamineEntry(const char* pszPath) {
    DWORD dwAttributes = GetFileAttributesA(pszPath);
    if (!*pszPath || dwAttributes == INVALID_FILE_ATTRIBUTES) return kEntryMissing;
    // A reparse point may lead anywhere; under Wine even a file link hides behind plain
    // attributes, and one that shows is never followed.
    if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryOtherLink : kEntryFileLink;
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryFolder : kEntryFile;
}

BOOL MakeFolder(const char* pszPath) { return _mkdir(pszPath) == 0; }

BOOL CopyFileContents(const char* pszSource, const char* pszTarget) {
    return CopyFileA(pszSource, pszTarget, FALSE);
}

namespace {
// The path that an open handle stands for, below its volume ("\dir\file" for "X:\dir\file"),
// in the ANSI code page; empty on failure. Cheaper than asking for the whole final path.
CString HandlePathBelowVolume(HANDLE h) {
    union {
        FILE_NAME_INFO info;
        BYTE ab[sizeof(FILE_NAME_INFO) + 2 * MAX_PATH * sizeof(WCHAR)];
    } small;
    FILE_NAME_INFO* pInfo = &small.info;
    DWORD cb = sizeof small;
    if (!GetFileInformationByHandleEx(h, FileNameInfo, pInfo, cb)) {
        if (GetLastError() != ERROR_MORE_DATA) return CString();
        cb = sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR);
        pInfo = static_cast<FILE_NAME_INFO*>(HeapAlloc(GetProcessHeap(), 0, cb));
        if (!pInfo) return CString();
        if (!GetFileInformationByHandleEx(h, FileNameInfo, pInfo, cb)) pInfo->FileNameLength = 0;
    }
    int cch = (int)(pInfo->FileNameLength / sizeof(WCHAR));
    CString strPath;
    int nBytes = cch ? WideCharToMultiByte(CP_ACP, 0, pInfo->FileName, cch, nullptr, 0, nullptr, nullptr) : 0;
    if (nBytes > 0) {
        CString strBuffer;
        strBuffer.Preallocate(nBytes);
        char* psz = strBuffer.GetBuffer();
        WideCharToMultiByte(CP_ACP, 0, pInfo->FileName, cch, psz, nBytes, nullptr, nullptr);
        psz[nBytes] = 0;
        strPath = (const char*)psz;
    }
    if (pInfo != &small.info) HeapFree(GetProcessHeap(), 0, pInfo);
    return strPath;
}

// Whether the handle is the entry named by pszPath itself, not what a link leads to.
bool HandleIsEntry(HANDLE h, const char* pszPath) {
    CString strOpened = HandlePathBelowVolume(h);
    CString strNamed = CanonicalPath(pszPath);
    // Drop the volume: "X:" of a drive, or the first backslash of a "\\server\share" path.
    int nVolume = strNamed.GetLength() >= 2 && strNamed.GetAt(1) == ':' ? 2 : strNamed.GetAt(0) == '\\' ? 1 : 0;
    int nLength = strNamed.GetLength() - nVolume;
    return nLength > 0 && strOpened.GetLength() == nLength &&
           PathTextsEqual(strOpened, (const char*)strNamed + nVolume, nLength);
}
}  // namespace

// Under Wine a link to a file looks like a plain file, and deleting it by name deletes what
// it leads to. So the file is opened, checked to be the entry itself, and deleted through
// that handle; a file that turns out to be something else stays and counts as a failure.
BOOL RemoveFileEntry(const char* pszPath) {
    HANDLE h = CreateFileA(pszPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    BOOL bOk = HandleIsEntry(h, pszPath) &&
               SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(h);
    return bOk;
}

BOOL RemoveFolderEntry(const char* pszPath) { return _rmdir(pszPath) == 0; }

// Wine removes what a link leads to rather than the link, so a link is never removed here.
BOOL RemoveLinkEntry(const char*) { return FALSE; }

CString CanonicalPath(const char* pszPath) {
    if (!*pszPath) return CString();
    CString full = SystemText([&](char* psz, DWORD cch) { return GetFullPathNameA(pszPath, cch, psz, nullptr); });
    if (full.IsEmpty()) return full;
    for (char* p = full.GetBuffer(); *p; p++)
        if (*p == '/') *p = '\\';
    int nLength = full.GetLength();
    // Keep "X:\" whole; drop any other trailing separator.
    while (nLength > 3 && full.GetAt(nLength - 1) == '\\') nLength--;
    return full.Left(nLength);
}

BOOL PathTextsEqual(const char* pszA, const char* pszB, int nLength) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, pszA, nLength, pszB, nLength) == CSTR_EQUAL;
}
