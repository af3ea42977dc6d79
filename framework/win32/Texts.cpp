#include "CString.h"
#include "Texts.h"

// From the exe's string table, in UTF-16 there, narrowed to the code page that the boxes speak.
CString LoadText(UINT nID) {
    const wchar_t* pwsz = nullptr;
    // With no buffer, the system hands out the resource's own text, which is not terminated.
    int cch = LoadStringW(GetModuleHandleW(nullptr), nID, reinterpret_cast<LPWSTR>(&pwsz), 0);
    if (cch <= 0 || !pwsz) return CString();
    int cb = WideCharToMultiByte(CP_ACP, 0, pwsz, cch, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) return CString();
    CString str;
    str.Preallocate(cb);
    char* psz = str.GetBuffer();
    if (WideCharToMultiByte(CP_ACP, 0, pwsz, cch, psz, cb, nullptr, nullptr) != cb) return CString();
    psz[cb] = 0;
    return CString((const char*)psz);
}
