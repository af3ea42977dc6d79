// A hook library that the driver sets for all windows of the session. In a process whose
// environment names ORVEX_SHOWN_FILE, it appends to that file "attached=<process id>" once it
// is loaded there, and "shown=<class>|<title>|<buttons>" for each top-level window that is
// being shown, so that a window shown only for a moment is seen too. <buttons> counts the
// window's button children (a message box has some).
#include <windows.h>

#include <cstdio>

namespace {
BOOL CALLBACK CountButton(HWND hwnd, LPARAM lParam) {
    char cls[32] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    if (lstrcmpiA(cls, "Button") == 0) ++*reinterpret_cast<int*>(lParam);
    return TRUE;
}

void Note(const char* line, int len) {
    char file[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ORVEX_SHOWN_FILE", file, sizeof file);
    if (n == 0 || n >= sizeof file || len <= 0) return;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 100 && h == INVALID_HANDLE_VALUE; i++) {
        h = CreateFileA(file, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) Sleep(5);
    }
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD dw;
    WriteFile(h, line, (DWORD)len, &dw, nullptr);
    CloseHandle(h);
}

void NoteShown(HWND hwnd) {
    if (GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow()) return;
    char cls[256] = "", title[256] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    GetWindowTextA(hwnd, title, sizeof title);
    int buttons = 0;
    EnumChildWindows(hwnd, CountButton, reinterpret_cast<LPARAM>(&buttons));
    char line[600];
    Note(line, snprintf(line, sizeof line, "shown=%s|%s|%d\n", cls, title, buttons));
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char line[64];
        Note(line, snprintf(line, sizeof line, "attached=%lu\n", GetCurrentProcessId()));
    }
    return TRUE;
}

extern "C" __declspec(dllexport) LRESULT CALLBACK ShowWatchProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (m->message == WM_SHOWWINDOW && m->wParam) NoteShown(m->hwnd);
        if (m->message == WM_WINDOWPOSCHANGING &&
            (reinterpret_cast<const WINDOWPOS*>(m->lParam)->flags & SWP_SHOWWINDOW))
            NoteShown(m->hwnd);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
