#include "Shell.h"

#include "WidePath.h"

HINSTANCE OpenByType(const char* pszFile) {
    WideText file;
    // The type's class comes from the name, so a file that is not there is not opened.
    if (!WidenText(pszFile, file) || GetFileAttributesW(file.Get()) == INVALID_FILE_ATTRIBUTES)
        return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
    const wchar_t* pszName = file.Get();
    for (const wchar_t* p = pszName; *p; p++)
        if (*p == L'\\' || *p == L'/') pszName = p + 1;
    const wchar_t* pszExtension = wcsrchr(pszName, L'.');
    SHELLEXECUTEINFOW sei;
    ZeroMemory(&sei, sizeof sei);
    sei.cbSize = sizeof sei;
    // No box of the shell's own, and done before the launcher ends.
    sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | (pszExtension ? SEE_MASK_CLASSNAME : 0);
    sei.lpVerb = L"open";
    sei.lpFile = file.Get();
    sei.lpClass = pszExtension;
    sei.nShow = SW_SHOWNORMAL;
    // Wine leaves hInstApp as it was when the type has no open command: that is no association.
    sei.hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
    BOOL bOk = ShellExecuteExW(&sei);
    // Above 32 exactly when the shell took the request.
    UINT_PTR n = reinterpret_cast<UINT_PTR>(sei.hInstApp);
    if (bOk != (n > 32)) n = bOk ? 33 : SE_ERR_NOASSOC;
    return reinterpret_cast<HINSTANCE>(n);
}
