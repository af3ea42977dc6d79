#include "FileSystem.h"

#include <direct.h>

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
// The full path that an open handle stands for, without its "\\?\" prefix; empty on failure.
CString HandlePath(HANDLE h) {
    char szPath[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleA(h, szPath, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CString strPath;
    if (n > 0 && n < MAX_PATH) {
        strPath = szPath;
    } else if (n >= MAX_PATH) {
        CString strBig;
        strBig.Preallocate((int)n);
        DWORD m = GetFinalPathNameByHandleA(h, strBig.GetBuffer(), n + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (m == 0 || m > n) return CString();
        strPath = (const char*)strBig.GetBuffer();
    }
    if (strPath.GetLength() >= 8 && PathTextsEqual(strPath, "\\\\?\\UNC\\", 8))
        return "\\\\" + strPath.Right(strPath.GetLength() - 8);
    if (strPath.GetLength() >= 4 && PathTextsEqual(strPath, "\\\\?\\", 4))
        return strPath.Right(strPath.GetLength() - 4);
    return strPath;
}

// Whether the handle is the entry named by pszPath itself, not what a link leads to.
bool HandleIsEntry(HANDLE h, const char* pszPath) {
    CString strOpened = HandlePath(h);
    CString strNamed = CanonicalPath(pszPath);
    return strOpened.GetLength() > 0 && strOpened.GetLength() == strNamed.GetLength() &&
           PathTextsEqual(strOpened, strNamed, strNamed.GetLength());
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
    char szFull[MAX_PATH];
    DWORD n = GetFullPathNameA(pszPath, MAX_PATH, szFull, nullptr);
    CString full;
    if (n > 0 && n < MAX_PATH) {
        full = szFull;
    } else if (n >= MAX_PATH) {
        CString big;
        big.Preallocate((int)n);
        DWORD m = GetFullPathNameA(pszPath, n, big.GetBuffer(), nullptr);
        if (m == 0 || m >= n) return CString();
        full = CString(big.GetBuffer());
    } else {
        return CString();
    }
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
