// Stands in for a uxtheme.dll planted in a download folder: every process that loads it
// appends its own path to planted.log beside the DLL.
#include <windows.h>

#include <cstring>

namespace {
void NoteLoader(HINSTANCE hDll) {
    char log[MAX_PATH + 16], exe[MAX_PATH + 2];
    DWORD n = GetModuleFileNameA(hDll, log, MAX_PATH);
    char* slash = strrchr(log, '\\');
    if (n == 0 || n >= MAX_PATH || !slash) return;
    strcpy(slash + 1, "planted.log");
    n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    strcpy(exe + n, "\r\n");
    HANDLE h = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, exe, n + 2, &written, nullptr);
    CloseHandle(h);
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hDll, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) NoteLoader(hDll);
    return TRUE;
}
