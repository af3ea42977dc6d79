#include "FileSystem.h"

// The platform-independent part of the file layer.

// For an outer folder that does not exist, its canonical text: some leading part of the inner
// path that ends at a separator (or the whole of it) names it.
BOOL PathTextHolds(const char* pszOuter, const char* pszInner) {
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
