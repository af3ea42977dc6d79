#include "FileHolders.h"

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The same text but for the case of ASCII letters, as the system compares program names.
bool SameName(const char* a, const char* b) {
    while (*a && Lower(*a) == Lower(*b)) a++, b++;
    return Lower(*a) == Lower(*b);
}
}  // namespace

CString HolderName(const char* pszApplication, const char* pszProgram) {
    bool bApp = pszApplication && *pszApplication;
    bool bProgram = pszProgram && *pszProgram;
    if (!bProgram || (bApp && SameName(pszApplication, pszProgram))) return CString(bApp ? pszApplication : "");
    if (!bApp) return CString(pszProgram);
    return CString(pszApplication) + " (" + pszProgram + ")";
}
