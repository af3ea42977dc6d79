#include "FileSystem.h"

#include <direct.h>
#include <io.h>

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

BOOL RemoveFileEntry(const char* pszPath) { return _unlink(pszPath) == 0; }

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
        // Room for n characters: build a string of that length, then let the system fill it.
        for (DWORD i = 0; i < n; i++) big += " ";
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
