#include "CWinApp.h"
#include "Memory.h"

namespace {
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);

// DLLs come from the system folder only, never from the folder the program was started
// from: the launcher sits beside downloaded files. Looked up at run time, since systems
// without the function must still run the program.
void RestrictDllSearch() {
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    if (!hKernel) return;
    FARPROC pfn = GetProcAddress(hKernel, "SetDefaultDllDirectories");
    if (pfn) reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(pfn))(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
}
}  // namespace

void AfxAbortOutOfMemory() { ExitProcess(ERROR_NOT_ENOUGH_MEMORY); }

void* TryAllocate(size_t cb) { return HeapAlloc(GetProcessHeap(), 0, cb); }

void FreeAllocation(void* p) { HeapFree(GetProcessHeap(), 0, p); }

int AfxWinMain() {
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return 0;
    if (!pApp->InitInstance()) return pApp->ExitInstance();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_COMMAND && !msg.hwnd) pApp->OnCmdMsg(LOWORD(msg.wParam));
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return (int)msg.wParam;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    return AfxWinMain();
}

// The runtime's own handler of math errors only prints to a console that a GUI program has
// not got; the program does no floating point, and this one takes the default action.
extern "C" int _matherr(struct _exception*) { return 0; }
