// Holds a file open so that others cannot use it, until told to let go: the stand-in for
// an ORVEX program that is still running during an update.
//   holder.exe <file> <event name> [read | share=<r, w, d>]
// Opens (or creates) the file with share mode 0, or FILE_SHARE_READ with "read" (others may
// then read it but neither write nor delete it), or the shares that the letters name (r read,
// w write, d delete). Then it sets the event "<event name>.held"
// and waits for "<event name>" to be set, closes the file and exits with 0. It never waits
// longer than two minutes, so that it cannot outlive a broken test for long.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 10;
    DWORD share = (argc > 3 && lstrcmpW(argv[3], L"read") == 0) ? FILE_SHARE_READ : 0;
    if (argc > 3 && wcsncmp(argv[3], L"share=", 6) == 0)
        for (const wchar_t* p = argv[3] + 6; *p; p++)
            share |= *p == L'r' ? FILE_SHARE_READ : *p == L'w' ? FILE_SHARE_WRITE : *p == L'd' ? FILE_SHARE_DELETE : 0;
    std::wstring name = argv[2];
    HANDLE hRelease = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    HANDLE hHeld = CreateEventW(nullptr, TRUE, FALSE, (name + L".held").c_str());
    if (!hRelease || !hHeld) return 11;
    HANDLE hFile = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return 12;
    SetEvent(hHeld);
    DWORD wait = WaitForSingleObject(hRelease, 120000);
    CloseHandle(hFile);
    return wait == WAIT_OBJECT_0 ? 0 : 13;
}
