#include <cstring>

#include "CFileFind.h"

struct FindState {
    HANDLE hFind;
};

namespace {
void TakeEntry(const WIN32_FIND_DATAA& data, CFileFind::Entry* pEntry) {
    memcpy(pEntry->szName, data.cFileName, sizeof pEntry->szName);
    pEntry->szName[MAX_PATH - 1] = 0;
    pEntry->bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
}  // namespace

FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry) {
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA(pszPattern, &data);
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
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(p->hFind, &data)) return FALSE;
    TakeEntry(data, pEntry);
    return TRUE;
}

void SysFindClose(FindState* p) {
    FindClose(p->hFind);
    HeapFree(GetProcessHeap(), 0, p);
}
