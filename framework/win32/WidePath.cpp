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

namespace {
bool IsDriveLetter(wchar_t c) { return (c | 0x20) >= L'a' && (c | 0x20) <= L'z'; }

// Where the ordinary names at the end of a path begin; *pbResolve tells whether what comes
// before them needs the system's resolving: a relative start, ".", ".." or an empty part.
DWORD NamesStart(const wchar_t* p, DWORD cch, bool* pbResolve) {
    DWORD nStart = 0;
    if (IsDriveLetter(p[0]) && p[1] == L':' && IsSeparator(p[2]))
        nStart = 3;
    else if (StartsWith(p, L"\\\\.\\"))
        nStart = 4;
    else if (IsSeparator(p[0]) && IsSeparator(p[1]))
        nStart = 2;
    bool bResolve = nStart == 0;
    // "X:name" and "\name" lean on the current folder with their first part.
    if (bResolve && (IsSeparator(p[0]) || (cch >= 2 && p[1] == L':'))) {
        nStart = IsSeparator(p[0]) ? 1 : 2;
        while (nStart < cch && !IsSeparator(p[nStart - 1])) nStart++;
    }
    for (DWORD i = nStart, nPart = nStart; i <= cch; i++) {
        if (i < cch && !IsSeparator(p[i])) continue;
        DWORD n = i - nPart;
        const wchar_t* q = p + nPart;
        if ((n == 0 && i < cch) || (n == 1 && q[0] == L'.') || (n == 2 && q[0] == L'.' && q[1] == L'.')) {
            nStart = i < cch ? i + 1 : cch;
            bResolve = true;
        }
        nPart = i + 1;
    }
    *pbResolve = bResolve;
    return nStart;
}

// The absolute form of pszPath with its ordinary names as they are, even one that ends in a
// dot or a blank, which the system's own resolving would drop; its length, or 0.
DWORD AbsoluteForm(const wchar_t* pszPath, WideText& out) {
    DWORD cch = lstrlenW(pszPath);
    bool bResolve;
    DWORD nStart = NamesStart(pszPath, cch, &bResolve);
    DWORD n = 0;
    if (bResolve) {
        WideText head;
        if (!CopyWide(nStart ? pszPath : L".", nStart ? nStart : 1, head)) return 0;
        n = FullWidePath(head.Get(), out);
        if (n == 0) return 0;
    }
    DWORD nTail = cch - (bResolve ? nStart : 0);
    const wchar_t* pszTail = pszPath + (bResolve ? nStart : 0);
    bool bJoin = bResolve && nTail && !IsSeparator(out.Get()[n - 1]);
    if (!out.Reserve(n + bJoin + nTail + 1)) return 0;
    wchar_t* p = out.Get();
    if (bJoin) p[n++] = L'\\';
    for (DWORD i = 0; i < nTail; i++) p[n++] = pszTail[i] == L'/' ? L'\\' : pszTail[i];
    p[n] = 0;
    return n;
}
}  // namespace

BOOL SystemPathForm(const wchar_t* pszPath, WideText& out) {
    // Prefixed paths are the caller's own.
    if (StartsWith(pszPath, L"\\\\?\\")) return CopyWide(pszPath, lstrlenW(pszPath), out);
    WideText full;
    DWORD n = AbsoluteForm(pszPath, full);
    if (n == 0) return FALSE;
    const wchar_t* p = full.Get();
    if (StartsWith(p, L"\\\\?\\")) return CopyWide(p, n, out);
    bool bDevice = StartsWith(p, L"\\\\.\\");
    // "\\.\X:\..." is that drive's path; other device paths stay the caller's own.
    if (bDevice && !(IsDriveLetter(p[4]) && p[5] == L':')) return CopyWide(p, n, out);
    bool bUnc = !bDevice && IsSeparator(p[0]) && IsSeparator(p[1]);
    const wchar_t* pszPrefix = bUnc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* pszRest = bDevice ? p + 4 : bUnc ? p + 1 : p;  // "\server\share..." after UNC
    DWORD nPrefix = lstrlenW(pszPrefix);
    DWORD nRest = n - (DWORD)(pszRest - p);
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

const wchar_t* PlainFinalPath(HANDLE h, WideText& out, DWORD* pcch) {
    DWORD n = GetFinalPathNameByHandleW(h, out.Get(), out.Capacity(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= out.Capacity() && out.Reserve(n + 1))
        n = GetFinalPathNameByHandleW(h, out.Get(), out.Capacity(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= out.Capacity()) return nullptr;
    wchar_t* psz = out.Get();
    if (n >= 6 && psz[0] == L'\\' && psz[1] == L'\\' && psz[2] == L'?' && psz[3] == L'\\') {
        bool bUnc = n >= 8 && (psz[4] | 0x20) == L'u' && (psz[5] | 0x20) == L'n' && (psz[6] | 0x20) == L'c' &&
                    psz[7] == L'\\';
        if (psz[5] == L':') {
            psz += 4;
            n -= 4;
        } else if (bUnc) {
            psz += 6;
            n -= 6;
            psz[0] = L'\\';
        }
    }
    *pcch = n;
    return psz;
}
