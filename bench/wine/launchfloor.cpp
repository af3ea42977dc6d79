// The floor of launch mode: the launcher's Win32 calls with nothing around them. A hidden
// dialog from template 102; inside its WM_INITDIALOG, FindFirstFileA("*.qxb"), then
// FindExecutableA and ShellExecuteA on the found name; then the dialog ends.
#include <windows.h>
#include <shellapi.h>

namespace {
int g_nResult = 1;

INT_PTR CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA("*.qxb", &data);
    if (hFind != INVALID_HANDLE_VALUE) {
        char szProgram[520];
        if ((UINT_PTR)FindExecutableA(data.cFileName, "", szProgram) > 32 &&
            (UINT_PTR)ShellExecuteA(nullptr, "open", data.cFileName, nullptr, nullptr, SW_SHOWNORMAL) > 32)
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
