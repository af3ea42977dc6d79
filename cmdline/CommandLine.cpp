#include "CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "WinApi.h"

char* g_pszCmdLineCopy = nullptr;
int g_nCmdLineCopyCapacity = 0;
char** g_ppszArgv = nullptr;
int g_nArgvCapacity = 0;

namespace {
bool IsGap(char c) { return c == '"' || c == ' '; }

// Makes the copy block exactly nNeeded bytes when it is not already larger.
bool FitCopy(size_t nNeeded) {
    if (nNeeded > 0x7FFFFFFF) return false;
    if ((int)nNeeded < g_nCmdLineCopyCapacity) return true;
    char* p = static_cast<char*>(realloc(g_pszCmdLineCopy, nNeeded));
    if (!p) return false;
    g_pszCmdLineCopy = p;
    g_nCmdLineCopyCapacity = (int)nNeeded;
    return true;
}

// Room for one more token after nCount, growing the array by 10 entries when it is full.
bool FitToken(int nCount) {
    if (nCount < g_nArgvCapacity) return true;
    if (g_nArgvCapacity > 0x7FFFFFFF / (int)sizeof(char*) - 10) return false;
    int nCapacity = g_nArgvCapacity + 10;
    char** pp = static_cast<char**>(realloc(g_ppszArgv, (size_t)nCapacity * sizeof(char*)));
    if (!pp) return false;
    g_ppszArgv = pp;
    g_nArgvCapacity = nCapacity;
    return true;
}
}  // namespace

int ParseCommandLine(char*** pppszArgv) {
    const char* pszLine = GetCommandLineA();
    if (!pszLine) return 0;
    size_t nNeeded = strlen(pszLine) + 1;
    if (!FitCopy(nNeeded)) return 0;
    memcpy(g_pszCmdLineCopy, pszLine, nNeeded);

    char* p = g_pszCmdLineCopy;
    bool bSpaceEnds = *p != '"';
    int nCount = 0;
    for (;;) {
        while (IsGap(*p)) p++;
        if (!*p) break;
        if (!FitToken(nCount)) return 0;
        g_ppszArgv[nCount++] = p;
        while (*p && *p != '"' && !(bSpaceEnds && *p == ' ')) p++;
        if (!*p) break;
        *p = 0;
        for (char* q = p - 1; IsGap(*q); q--) *q = 0;  // the token's trailing spaces
        bSpaceEnds = false;
        p++;
    }
    *pppszArgv = g_ppszArgv;
    return nCount;
}
