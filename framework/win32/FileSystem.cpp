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
// The full path that an open handle stands for, without its "\\?\" prefix; empty on failure.
CString HandlePath(HANDLE h) {
    CString strPath = SystemText([&](char* psz, DWORD cch) {
        return GetFinalPathNameByHandleA(h, psz, cch, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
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
