#include "CFileFind.h"
#include "WidePath.h"

struct FindState {
    HANDLE hFind;
};

namespace {
// A name that the code page cannot hold exactly comes back empty: no guess at its spelling
// can be handed back to the system as the same entry.
void TakeEntry(const WIN32_FIND_DATAW& data, CFileFind::Entry* pEntry) {
    int n = NarrowInto(data.cFileName, -1, pEntry->szName, (int)sizeof pEntry->szName);
    if (n <= 0) pEntry->szName[0] = 0;
    pEntry->bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
}  // namespace

FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry) {
    WidePath pattern(pszPattern);
    if (!pattern.Get()) return nullptr;
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(pattern.Get(), &data);
    if (hFind == INVALID_HANDLE_VALUE) return nullptr;
    FindState* p = static_cast<FindState*>(HeapAlloc(GetProcessHeap(), 0, sizeof(FindState)));
    if (!p) {
        FindClose(hFind);
        return nullptr;
    }
    p->hFind = hFind;
    TakeEntry(data, pEntry);
    return p;
}

BOOL SysFindNext(FindState* p, CFileFind::Entry* pEntry) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(p->hFind, &data)) return FALSE;
    TakeEntry(data, pEntry);
    return TRUE;
}

void SysFindClose(FindState* p) {
    FindClose(p->hFind);
    HeapFree(GetProcessHeap(), 0, p);
}
