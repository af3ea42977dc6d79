// What the relaunch's change of token costs: N times each of
//   switch   SetThreadToken with an impersonation token of this process's own, then RevertToSelf;
//   open     CreateFileW on a file and CloseHandle;
//   both     an open between the switch and the revert, as each open on the staging side is;
// timed with QueryPerformanceCounter. Before each phase it asks for the event
// "orvex-bench-<phase>" (which does not exist), so that a server started with -d1 shows where
// each phase begins; "orvex-bench-end" follows the last.
//   tokenswitch.exe <file> [N]     (default 10000)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {
HANDLE g_impersonation;
const wchar_t* g_file;

void Switch() {
    SetThreadToken(nullptr, g_impersonation);
    RevertToSelf();
}
void Open() {
    HANDLE h = CreateFileW(g_file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
void Both() {
    SetThreadToken(nullptr, g_impersonation);
    Open();
    RevertToSelf();
}

double Phase(const char* name, void (*step)(), int n) {
    char mark[64];
    snprintf(mark, sizeof mark, "orvex-bench-%s", name);
    OpenEventA(SYNCHRONIZE, FALSE, mark);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    for (int i = 0; i < n; i++) step();
    QueryPerformanceCounter(&b);
    return (double)(b.QuadPart - a.QuadPart) * 1e6 / (double)f.QuadPart / n;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    g_file = argv[1];
    int n = argc > 2 ? _wtoi(argv[2]) : 10000;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token) ||
        !DuplicateTokenEx(token, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                          &g_impersonation))
        return 3;
    double sw = Phase("switch", Switch, n), op = Phase("open", Open, n), bo = Phase("both", Both, n);
    OpenEventA(SYNCHRONIZE, FALSE, "orvex-bench-end");
    printf("switch\t%.2f\nopen\t%.2f\nboth\t%.2f\n", sw, op, bo);
    return 0;
}
