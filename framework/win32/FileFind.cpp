#include "CFileFind.h"
#include "CFolder.h"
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
    // Only a reparse point that stands for another name is a link.
    pEntry->kind = KindOfListed(pEntry->bFolder, (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, data.dwReserved0);
    pEntry->cbSize = (DWORD64)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// The error of a search that gave no first entry: 0 for these two, which say that none matched.
DWORD FirstError(DWORD dwError) {
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_NO_MORE_FILES ? 0 : dwError;
}
}  // namespace

FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry, DWORD* pdwError) {
    WidePath pattern(pszPattern);
    if (!pattern.Get()) {
        // Its error is set, but for want of memory, which may leave none.
        DWORD dwError = GetLastError();
        *pdwError = dwError ? dwError : ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(pattern.Get(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
        *pdwError = FirstError(GetLastError());
        return nullptr;
    }
    FindState* p = static_cast<FindState*>(HeapAlloc(GetProcessHeap(), 0, sizeof(FindState)));
    if (!p) {
        FindClose(hFind);
        *pdwError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    p->hFind = hFind;
    TakeEntry(data, pEntry);
    *pdwError = 0;
    return p;
}

BOOL SysFindNext(FindState* p, CFileFind::Entry* pEntry, DWORD* pdwError) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(p->hFind, &data)) {
        DWORD dwError = GetLastError();
        *pdwError = dwError == ERROR_NO_MORE_FILES ? 0 : dwError;
        return FALSE;
    }
    TakeEntry(data, pEntry);
    *pdwError = 0;
    return TRUE;
}

void SysFindClose(FindState* p) {
    FindClose(p->hFind);
    HeapFree(GetProcessHeap(), 0, p);
}
