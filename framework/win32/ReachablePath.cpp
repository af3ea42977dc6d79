#include "ReachablePath.h"

#include <winnetwk.h>

namespace {
const int kSubstDepth = 8;  // a subst drive may stand for a folder on another one

bool IsDriveLetter(wchar_t c) { return (c | 0x20) >= L'a' && (c | 0x20) <= L'z'; }

bool HasDrive(const wchar_t* p) { return IsDriveLetter(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/'); }

// The loader's search is never asked: mpr.dll comes from the system folder or not at all.
UniversalNameCall SystemUniversalName() {
    wchar_t sz[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(sz, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    lstrcatW(sz, L"\\mpr.dll");
    HMODULE h = LoadLibraryW(sz);
    return h ? reinterpret_cast<UniversalNameCall>(reinterpret_cast<void*>(GetProcAddress(h, "WNetGetUniversalNameW")))
             : nullptr;
}

// out = pszHead followed by pszTail.
BOOL Joined(const wchar_t* pszHead, const wchar_t* pszTail, WideText& out) {
    DWORD nHead = lstrlenW(pszHead);
    if (!out.Reserve(nHead + lstrlenW(pszTail) + 1)) return FALSE;
    lstrcpyW(out.Get(), pszHead);
    lstrcpyW(out.Get() + nHead, pszTail);
    return TRUE;
}

// The folder that a subst drive stands for, as a path ("C:\dir", "\\server\share\dir") into
// out; FALSE for any other drive. QueryDosDeviceW gives a subst drive as "\??\C:\dir".
bool SubstTarget(wchar_t cDrive, WideText& out) {
    wchar_t szDrive[3] = {cDrive, L':', 0};
    wchar_t sz[MAX_PATH + 8];
    if (!QueryDosDeviceW(szDrive, sz, MAX_PATH + 8)) return false;
    if (sz[0] != L'\\' || sz[1] != L'?' || sz[2] != L'?' || sz[3] != L'\\') return false;
    wchar_t* pTarget = sz + 4;
    bool bUnc = (pTarget[0] | 0x20) == L'u' && (pTarget[1] | 0x20) == L'n' && (pTarget[2] | 0x20) == L'c' &&
                pTarget[3] == L'\\';
    if (bUnc) return Joined(L"\\\\", pTarget + 4, out) != FALSE;
    if (!IsDriveLetter(pTarget[0]) || pTarget[1] != L':') return false;
    DWORD n = lstrlenW(pTarget);
    while (n > 2 && pTarget[n - 1] == L'\\') n--;  // "C:\" stands as "C:"
    pTarget[n] = 0;
    return Joined(pTarget, L"", out) != FALSE;
}
}  // namespace

BOOL ReachablePath(const wchar_t* pszPath, WideText& out, UniversalNameCall pfnUniversal) {
    if (!Joined(pszPath, L"", out)) return FALSE;
    for (int i = 0; i < kSubstDepth && HasDrive(out.Get()); i++) {
        WideText target;
        if (!SubstTarget(out.Get()[0], target)) break;
        WideText joined;
        if (!Joined(target.Get(), out.Get() + 2, joined) || !Joined(joined.Get(), L"", out)) return FALSE;
    }
    if (!HasDrive(out.Get())) return TRUE;
    if (!pfnUniversal) pfnUniversal = SystemUniversalName();
    if (!pfnUniversal) return TRUE;
    // The answer is a UNIVERSAL_NAME_INFOW whose pointer leads into the same buffer.
    DWORD cb = 4096;
    BYTE* pBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb));
    if (!pBuffer) return FALSE;
    DWORD dwResult = pfnUniversal(out.Get(), UNIVERSAL_NAME_INFO_LEVEL, pBuffer, &cb);
    if (dwResult == ERROR_MORE_DATA) {
        BYTE* pLarger = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), 0, pBuffer, cb));
        dwResult = pLarger ? pfnUniversal(out.Get(), UNIVERSAL_NAME_INFO_LEVEL, pLarger, &cb) : ERROR_NOT_ENOUGH_MEMORY;
        if (pLarger) pBuffer = pLarger;
    }
    BOOL bOk = TRUE;
    const wchar_t* pszUnc = dwResult == NO_ERROR ? reinterpret_cast<UNIVERSAL_NAME_INFOW*>(pBuffer)->lpUniversalName : nullptr;
    if (pszUnc && pszUnc[0] == L'\\' && pszUnc[1] == L'\\') bOk = Joined(pszUnc, L"", out);
    HeapFree(GetProcessHeap(), 0, pBuffer);
    return bOk;
}
