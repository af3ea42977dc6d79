#include "WidePath.h"

WideText::WideText() : m_psz(m_sz), m_cch(MAX_PATH) { m_sz[0] = 0; }

WideText::~WideText() {
    if (m_psz != m_sz) HeapFree(GetProcessHeap(), 0, m_psz);
}

BOOL WideText::Reserve(DWORD cch) {
    if (cch <= m_cch) return TRUE;
    void* p = m_psz == m_sz ? HeapAlloc(GetProcessHeap(), 0, cch * sizeof(wchar_t))
                            : HeapReAlloc(GetProcessHeap(), 0, m_psz, cch * sizeof(wchar_t));
    if (!p) return FALSE;
    if (m_psz == m_sz) CopyMemory(p, m_sz, sizeof m_sz);
    m_psz = static_cast<wchar_t*>(p);
    m_cch = cch;
    return TRUE;
}

namespace {
bool StartsWith(const wchar_t* psz, const wchar_t* pszPrefix) {
    while (*pszPrefix)
        if (*psz++ != *pszPrefix++) return false;
    return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or "\\server\...": a path that names its volume and needs no current folder.
bool IsAbsolute(const wchar_t* p) {
    bool bDrive = ((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z') && p[1] == L':' && IsSeparator(p[2]);
    return bDrive || (IsSeparator(p[0]) && IsSeparator(p[1]));
}

BOOL CopyWide(const wchar_t* psz, DWORD cch, WideText& out) {
    if (!out.Reserve(cch + 1)) return FALSE;
    CopyMemory(out.Get(), psz, cch * sizeof(wchar_t));
    out.Get()[cch] = 0;
    return TRUE;
}
}  // namespace

BOOL WidenText(const char* pszPath, WideText& out) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pszPath, -1, out.Get(), (int)out.Capacity());
    if (n > 0) return TRUE;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
    n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pszPath, -1, nullptr, 0);
    return n > 0 && out.Reserve((DWORD)n) &&
           MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pszPath, -1, out.Get(), n) > 0;
}

DWORD FullWidePath(const wchar_t* pszPath, WideText& out) {
    DWORD n = GetFullPathNameW(pszPath, out.Capacity(), out.Get(), nullptr);
    if (n >= out.Capacity()) {
        if (!out.Reserve(n)) return 0;
        DWORD m = GetFullPathNameW(pszPath, out.Capacity(), out.Get(), nullptr);
        n = m < out.Capacity() ? m : 0;
    }
    if (n == 0) return 0;
    // A prefixed path comes back as it went in; its plain spelling is what names compare with.
    wchar_t* p = out.Get();
    if (StartsWith(p, L"\\\\?\\UNC\\")) {
        MoveMemory(p + 2, p + 8, (n - 8 + 1) * sizeof(wchar_t));
        return n - 6;
    }
    if (StartsWith(p, L"\\\\?\\") && p[4] && p[5] == L':') {
        MoveMemory(p, p + 4, (n - 4 + 1) * sizeof(wchar_t));
        return n - 4;
    }
    return n;
}

BOOL SystemPathForm(const wchar_t* pszPath, WideText& out) {
    DWORD cch = lstrlenW(pszPath);
    // Prefixed paths are the caller's own; short absolute ones the system takes as they are.
    if (StartsWith(pszPath, L"\\\\?\\") || StartsWith(pszPath, L"\\\\.\\") ||
        (cch < kPlainPathLimit && IsAbsolute(pszPath)))
        return CopyWide(pszPath, cch, out);
    WideText full;
    DWORD n = FullWidePath(pszPath, full);
    if (n == 0) return FALSE;
    if (n < kPlainPathLimit) return CopyWide(full.Get(), n, out);
    bool bUnc = IsSeparator(full.Get()[0]) && IsSeparator(full.Get()[1]);
    const wchar_t* pszPrefix = bUnc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* pszRest = bUnc ? full.Get() + 1 : full.Get();  // "\server\share..." after UNC
    DWORD nPrefix = lstrlenW(pszPrefix);
    DWORD nRest = n - (DWORD)(pszRest - full.Get());
    if (!out.Reserve(nPrefix + nRest + 1)) return FALSE;
    CopyMemory(out.Get(), pszPrefix, nPrefix * sizeof(wchar_t));
    CopyMemory(out.Get() + nPrefix, pszRest, (nRest + 1) * sizeof(wchar_t));
    return TRUE;
}

WidePath::WidePath(const char* pszPath) : m_bValid(FALSE) {
    WideText text;
    if (!WidenText(pszPath, text)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return;
    }
    m_bValid = SystemPathForm(text.Get(), m_text);
}

int NarrowInto(const wchar_t* psz, int cch, char* pszOut, int cbOut) {
    // No best fit: "é" must never come back as "e", which may name another entry.
    BOOL bDefaulted = FALSE;
    bool bUtf8 = GetACP() == CP_UTF8;
    int n = WideCharToMultiByte(CP_ACP, bUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, psz, cch, pszOut, cbOut,
                                nullptr, bUtf8 ? nullptr : &bDefaulted);
    return n > 0 && !bDefaulted ? n : -1;
}
