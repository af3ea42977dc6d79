#include "FileSystem.h"

// The platform-independent part of the file layer.

namespace {
bool IsSeparatorByte(char c) { return c == '\\' || c == '/'; }
}  // namespace

const char* FindPathSeparator(const char* psz) {
    for (const char* p = psz; *p; p = NextPathChar(p))
        if (IsSeparatorByte(*p)) return p;
    return nullptr;
}

int LastCharStart(const char* psz, int nBytes) {
    int nLast = -1;
    for (const char* p = psz; *p && p - psz < nBytes; p = NextPathChar(p)) nLast = (int)(p - psz);
    return nLast;
}

int LastPathSeparator(const char* psz, int nBytes) {
    int nLast = -1;
    for (const char* p = psz; *p && p - psz < nBytes; p = NextPathChar(p))
        if (IsSeparatorByte(*p)) nLast = (int)(p - psz);
    return nLast;
}

int LengthWithoutTrailingSeparators(const char* psz, int nBytes) {
    int nEnd = 0;  // just past the last character that is no separator
    for (const char* p = psz; *p && p - psz < nBytes;) {
        const char* pNext = NextPathChar(p);
        if (!IsSeparatorByte(*p)) nEnd = (int)(pNext - psz);
        p = pNext;
    }
    return nEnd < nBytes ? nEnd : nBytes;
}

// For an outer folder that does not exist, its canonical text: some leading part of the inner
// path that ends at a separator (or the whole of it) names it.
BOOL PathTextHolds(const char* pszOuter, const char* pszInner) {
    CString strOuter = CanonicalPath(pszOuter);
    CString strInner = CanonicalPath(pszInner);
    int nInner = strInner.GetLength();
    if (strOuter.IsEmpty() || nInner == 0) return FALSE;
    // Whole texts are compared, since a case-insensitive match may differ in length in bytes;
    // each leading part ends at a character's end, never inside a double-byte one.
    const char* pszText = strInner;
    for (const char* p = pszText; *p;) {
        const char* pNext = NextPathChar(p);
        int n = (int)(pNext - pszText);
        bool bBoundary = n == nInner || *pNext == '\\' || *p == '\\';
        if (bBoundary && PathTextsEqual(strOuter, strInner.Left(n))) return TRUE;
        p = pNext;
    }
    return FALSE;
}

CString ParentFolderOf(const CString& strPath) {
    int n = LastPathSeparator(strPath, strPath.GetLength());
    if (n < 0 || n + 1 == strPath.GetLength()) return CString();
    if (n <= 1 && strPath.GetLength() > 1 && strPath.GetAt(1) == '\\') return CString();  // "\\server" is no folder
    // A root keeps its separator.
    BOOL bRoot = n == 0 || strPath.GetAt(n - 1) == ':';
    return strPath.Left(bRoot ? n + 1 : n);
}
