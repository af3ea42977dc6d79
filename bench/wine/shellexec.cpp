// ShellExecuteA alone: opens the file named on the command line (default demo.qxb) through
// its association, with nothing else around the call.
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR pszCmdLine, int) {
    const char* pszFile = *pszCmdLine ? pszCmdLine : "demo.qxb";
    return (UINT_PTR)ShellExecuteA(nullptr, "open", pszFile, nullptr, nullptr, SW_SHOWNORMAL) > 32 ? 0 : 1;
}
