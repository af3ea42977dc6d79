// Stands in for the programs that the launcher starts (the associated program, the
// browser, bin\orvex.exe). Each run appends two lines to the file that ORVEX_RECORD_FILE
// names: "cmd=" and its exact command line, "cwd=" and its current folder.
#include <windows.h>

#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char szFile[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ORVEX_RECORD_FILE", szFile, sizeof szFile);
    if (n == 0 || n >= sizeof szFile) return 2;
    char szCwd[MAX_PATH];
    if (!GetCurrentDirectoryA(sizeof szCwd, szCwd)) return 3;
    // Runs of the recorder may overlap; a retry loop stands in for a lock on the file.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 200 && h == INVALID_HANDLE_VALUE; i++) {
        h = CreateFileA(szFile, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (h == INVALID_HANDLE_VALUE) return 4;
    const char* pszCmd = GetCommandLineA();
    DWORD dw;
    WriteFile(h, "cmd=", 4, &dw, nullptr);
    WriteFile(h, pszCmd, (DWORD)strlen(pszCmd), &dw, nullptr);
    WriteFile(h, "\ncwd=", 5, &dw, nullptr);
    WriteFile(h, szCwd, (DWORD)strlen(szCwd), &dw, nullptr);
    WriteFile(h, "\n", 1, &dw, nullptr);
    CloseHandle(h);
    return 0;
}
