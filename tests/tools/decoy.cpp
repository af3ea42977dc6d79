// Placed where a program must never be started from (for instance at a path cut at a blank).
// If it is started anyway, it appends "decoy=<its own path>" to the file that
// ORVEX_RECORD_FILE names, so the test sees which program ran.
#include <windows.h>

#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char szFile[MAX_PATH], szSelf[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ORVEX_RECORD_FILE", szFile, sizeof szFile);
    if (n == 0 || n >= sizeof szFile) return 2;
    DWORD m = GetModuleFileNameA(nullptr, szSelf, sizeof szSelf);
    if (m == 0 || m >= sizeof szSelf) return 3;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 200 && h == INVALID_HANDLE_VALUE; i++) {
        h = CreateFileA(szFile, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (h == INVALID_HANDLE_VALUE) return 4;
    DWORD dw;
    WriteFile(h, "decoy=", 6, &dw, nullptr);
    WriteFile(h, szSelf, m, &dw, nullptr);
    WriteFile(h, "\n", 1, &dw, nullptr);
    CloseHandle(h);
    return 0;
}
