// Stands in for the programs that the launcher starts (the associated program, the
// browser, bin\orvex.exe). Each run appends two lines to the file that ORVEX_RECORD_FILE
// names: "cmd=" and its exact command line, "cwd=" and its current folder, both in UTF-8
// from the wide calls, so that every script is recorded as it came. With ORVEX_RECORD_EXIT
// set (decimal, or 0x and hexadecimal), it ends with that exit status, as a crashed program would.
// With ORVEX_RECORD_TOKEN set, a third line "token=" tells what it runs as: its token's elevation
// type, that of the token linked to it (0 for none) and its parent process's id, as
// "type=2 linked=3 parent=1234".
#include <windows.h>

#include "OwnToken.h"

namespace {
void WriteUtf8(HANDLE h, const wchar_t* psz) {
    int n = WideCharToMultiByte(CP_UTF8, 0, psz, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return;
    char* p = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
    if (!p) return;
    WideCharToMultiByte(CP_UTF8, 0, psz, -1, p, n, nullptr, nullptr);
    DWORD dw;
    WriteFile(h, p, (DWORD)(n - 1), &dw, nullptr);
    HeapFree(GetProcessHeap(), 0, p);
}
void WriteToken(HANDLE h) {
    OwnTokenTypes t = OwnTokens();
    // wsprintfA, not snprintf: the C library's formatting would grow the recorder, whose size
    // the space cases count.
    char line[80];
    int n = wsprintfA(line, "token=type=%d linked=%d parent=%lu\n", t.type, t.linked, ParentId());
    DWORD dw;
    if (n > 0) WriteFile(h, line, (DWORD)n, &dw, nullptr);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t szFile[32768];
    DWORD n = GetEnvironmentVariableW(L"ORVEX_RECORD_FILE", szFile, 32768);
    if (n == 0 || n >= 32768) return 2;
    wchar_t szCwd[32768];
    if (!GetCurrentDirectoryW(32768, szCwd)) return 3;
    // Runs of the recorder may overlap; a retry loop stands in for a lock on the file.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 200 && h == INVALID_HANDLE_VALUE; i++) {
        h = CreateFileW(szFile, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (h == INVALID_HANDLE_VALUE) return 4;
    DWORD dw;
    WriteFile(h, "cmd=", 4, &dw, nullptr);
    WriteUtf8(h, GetCommandLineW());
    WriteFile(h, "\ncwd=", 5, &dw, nullptr);
    WriteUtf8(h, szCwd);
    WriteFile(h, "\n", 1, &dw, nullptr);
    if (GetEnvironmentVariableW(L"ORVEX_RECORD_TOKEN", nullptr, 0)) WriteToken(h);
    CloseHandle(h);
    char szExit[16];
    DWORD cch = GetEnvironmentVariableA("ORVEX_RECORD_EXIT", szExit, sizeof szExit);
    if (cch == 0 || cch >= sizeof szExit) return 0;
    bool bHex = szExit[0] == '0' && (szExit[1] | 0x20) == 'x';
    DWORD dwExit = 0;
    for (const char* p = szExit + (bHex ? 2 : 0); *p; p++) {
        int nDigit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        dwExit = dwExit * (bHex ? 16 : 10) + (DWORD)nDigit;
    }
    ExitProcess(dwExit);
}
