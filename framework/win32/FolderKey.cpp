#include "FolderKey.h"

#include "WidePath.h"

namespace {
bool KeyOf(const wchar_t* pszPath, CString& strKey) {
    HANDLE h = CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool bOk = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    char sz[32];
    if (bOk) wsprintfA(sz, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    if (bOk) strKey = sz;
    return bOk;
}
}  // namespace

CString FolderKey(const char* pszPath) {
    WidePath path(pszPath);
    CString strKey;
    if (!path.Get()) return strKey;
    WideText walk;
    if (!walk.Reserve(lstrlenW(path.Get()) + 1)) return strKey;
    lstrcpyW(walk.Get(), path.Get());
    // Up one folder at a time, never past the root of the \\?\ form.
    wchar_t* p = walk.Get();
    for (int n = lstrlenW(p); !KeyOf(p, strKey);) {
        while (n > 0 && p[n - 1] == L'\\') n--;
        while (n > 0 && p[n - 1] != L'\\') n--;
        if (n <= 7) break;  // "\\?\X:\" and shorter: nothing above to ask
        p[n] = 0;
    }
    return strKey;
}
