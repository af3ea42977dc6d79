#include "FolderKey.h"

#include "WidePath.h"

CString KeyOfIdentity(const FileIdentity& id) {
    // The 128-bit id where the volume has one: the 64-bit index is not unique on ReFS.
    char sz[80];
    if (id.b128) {
        DWORD adw[4];
        CopyMemory(adw, id.ab128, sizeof adw);
        wsprintfA(sz, "%08lx%08lx-%08lx%08lx%08lx%08lx", (DWORD)(id.nVolume128 >> 32), (DWORD)id.nVolume128, adw[3], adw[2],
                  adw[1], adw[0]);
    } else {
        wsprintfA(sz, "%08lx-%08lx%08lx", id.dwVolume, (DWORD)(id.nIndex >> 32), (DWORD)id.nIndex);
    }
    return CString(sz);
}

namespace {
bool KeyOf(const wchar_t* pszPath, CString& strKey) {
    HANDLE h = CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileIdentity id;
    bool bOk = IdentityOfHandle(h, id) != FALSE;
    CloseHandle(h);
    if (!bOk) return false;
    strKey = KeyOfIdentity(id);
    return true;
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
