// The floor of launch mode: the launcher's Win32 calls with nothing around them. A hidden
// dialog from template 102; inside its WM_INITDIALOG, FindFirstFileW("*.qxb"), the current
// folder, then FindExecutableA on the file's absolute path and ShellExecuteExW on it as a
// file of its type; then the dialog ends.
#include <windows.h>
#include <shellapi.h>

namespace {
int g_nResult = 1;

INT_PTR CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(L"*.qxb", &data);
    if (hFind != INVALID_HANDLE_VALUE) {
        wchar_t szPath[2 * MAX_PATH];
        DWORD n = GetCurrentDirectoryW(MAX_PATH, szPath);
        lstrcpyW(szPath + n, L"\\");
        lstrcatW(szPath, data.cFileName);
        char szFile[3 * 2 * MAX_PATH], szProgram[2 * MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, szPath, -1, szFile, sizeof szFile, nullptr, nullptr);
        SHELLEXECUTEINFOW sei = {};
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_CLASSNAME;
        sei.lpVerb = L"open";
        sei.lpFile = szPath;
        sei.lpClass = L".qxb";
        sei.nShow = SW_SHOWNORMAL;
        if ((UINT_PTR)FindExecutableA(szFile, "", szProgram) > 32 && GetFileAttributesW(szPath) != INVALID_FILE_ATTRIBUTES &&
            ShellExecuteExW(&sei))
            g_nResult = 0;
        FindClose(hFind);
    }
    EndDialog(hwnd, IDOK);
    PostQuitMessage(0);
    return TRUE;
}
}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(102), nullptr, Proc, 0);
    return g_nResult;
}
