#include "SystemVariables.h"

#include "WidePath.h"

namespace {
typedef BOOL(WINAPI* ExpandForUserFn)(HANDLE hToken, LPCWSTR pszSource, LPWSTR pszDest, DWORD cchDest);

// userenv.dll from the system folder alone, asked once: with no token, its expansion takes
// the system's variables only.
ExpandForUserFn ExpandForUser() {
    static ExpandForUserFn s_pfn;
    static bool s_bAsked;
    if (!s_bAsked) {
        s_bAsked = true;
        HMODULE h = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        FARPROC pfn = h ? GetProcAddress(h, "ExpandEnvironmentStringsForUserW") : nullptr;
        s_pfn = reinterpret_cast<ExpandForUserFn>(reinterpret_cast<void*>(pfn));
    }
    return s_pfn;
}
}  // namespace

DWORD ExpandSystemVariables(const char* pszText, DWORD cbLimit, CString& strOut) {
    strOut.Empty();
    ExpandForUserFn pfn = ExpandForUser();
    if (!pfn) return GetLastError() ? GetLastError() : (DWORD)ERROR_PROC_NOT_FOUND;
    WideText source;
    WideText expanded;
    if (!WidenText(pszText, source)) return ERROR_NO_UNICODE_TRANSLATION;
    // Room for the longest expansion: Wine answers TRUE for a buffer that is too small, and
    // the limit is checked on the result instead.
    const DWORD cchMost = 32768;
    if (!expanded.Reserve(cchMost)) return ERROR_NOT_ENOUGH_MEMORY;
    if (!pfn(nullptr, source.Get(), expanded.Get(), cchMost)) return GetLastError();
    expanded.Get()[cchMost - 1] = 0;
    int n = NarrowInto(expanded.Get(), -1, nullptr, 0);  // bytes with the terminator
    if (n <= 0) return ERROR_NO_UNICODE_TRANSLATION;
    if ((DWORD)n > cbLimit) return ERROR_INSUFFICIENT_BUFFER;
    CString str;
    str.Preallocate(n);
    NarrowInto(expanded.Get(), -1, str.GetBuffer(), n);
    strOut = (const char*)str.GetBuffer();
    return 0;
}
