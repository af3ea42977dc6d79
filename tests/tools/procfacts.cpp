// Tells what the system says about a process and its parent, for the Windows tests that
// measure what an elevated relaunch can learn of the run that started it.
//   procfacts.exe hold <event>                waits (30 s at most) for <event>, ends with 7
//   procfacts.exe facts <file> [<event>]      appends to <file> "key=value" lines about itself
//                                             and its parent while the parent runs; with
//                                             <event>, sets it (a holder then ends), waits for
//                                             the parent to end and appends the same facts
//                                             again, keys prefixed "ended.". Ends with 42.
// Its keys: pid, parent (InheritedFromUniqueProcessId), type (TokenElevationType), linked (the
// linked token's type, 0 for none), and of the parent, opened by its id:
// open, image (QueryFullProcessImageNameW), startedBefore (GetProcessTimes), exitCode,
// token (OpenProcessToken for TOKEN_DUPLICATE | TOKEN_QUERY, its type), impersonation
// (DuplicateTokenEx as a SecurityImpersonation TokenImpersonation token), threadToken (the
// thread's type after SetThreadToken), reverted (1 when the thread has no token after
// RevertToSelf) and reopened (the parent opened again by its id).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "OwnToken.h"

namespace {
std::string g_out;

void Put(const std::string& key, const std::string& value) {
    HANDLE h = CreateFileA(g_out.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string line = key + "=" + value + "\n";
    DWORD dw;
    WriteFile(h, line.data(), (DWORD)line.size(), &dw, nullptr);
    CloseHandle(h);
}
void Put(const std::string& key, long long value) { Put(key, std::to_string(value)); }

std::string Utf8(const wchar_t* psz) {
    char sz[MAX_PATH * 3] = "";
    WideCharToMultiByte(CP_UTF8, 0, psz, -1, sz, sizeof sz, nullptr, nullptr);
    return sz;
}

void Self() {
    Put("pid", GetCurrentProcessId());
    Put("parent", ParentId());
    OwnTokenTypes t = OwnTokens();
    if (!t.type) return;
    Put("type", t.type);
    Put("linked", t.linked);
}

// What the thread's token is after impersonating the parent's, and whether reverting drops it.
void Impersonate(const std::string& k, HANDLE hImpersonation) {
    if (!SetThreadToken(nullptr, hImpersonation)) {
        Put(k + "threadToken", "error " + std::to_string(GetLastError()));
        return;
    }
    HANDLE hThread;
    bool bOpened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hThread);
    Put(k + "threadToken", bOpened ? ElevationType(hThread) : 0);
    if (bOpened) CloseHandle(hThread);
    RevertToSelf();
    bOpened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hThread);
    Put(k + "reverted", !bOpened && GetLastError() == ERROR_NO_TOKEN);
    if (bOpened) CloseHandle(hThread);
}

void Parent(const std::string& k, HANDLE hParent) {
    wchar_t szImage[MAX_PATH];
    DWORD cch = MAX_PATH;
    Put(k + "image", QueryFullProcessImageNameW(hParent, 0, szImage, &cch) ? Utf8(szImage)
                                                                            : "error " + std::to_string(GetLastError()));
    FILETIME created, exited, kernel, user, mine, x, y, z;
    bool bTimes = GetProcessTimes(hParent, &created, &exited, &kernel, &user) &&
                  GetProcessTimes(GetCurrentProcess(), &mine, &x, &y, &z);
    Put(k + "startedBefore", bTimes ? (CompareFileTime(&created, &mine) < 0 ? "1" : "0") : "error");
    DWORD dwExit = 0;
    Put(k + "exitCode", GetExitCodeProcess(hParent, &dwExit) ? (long long)dwExit : -1);
    HANDLE hToken, hImpersonation;
    if (!OpenProcessToken(hParent, TOKEN_DUPLICATE | TOKEN_QUERY, &hToken)) {
        Put(k + "token", "error " + std::to_string(GetLastError()));
        return;
    }
    Put(k + "token", ElevationType(hToken));
    if (DuplicateTokenEx(hToken, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                         &hImpersonation)) {
        Put(k + "impersonation", 1);
        Impersonate(k, hImpersonation);
        CloseHandle(hImpersonation);
    } else {
        Put(k + "impersonation", "error " + std::to_string(GetLastError()));
    }
    CloseHandle(hToken);
}

int Facts(const wchar_t* pszEvent) {
    Self();
    DWORD dwParent = ParentId();
    HANDLE hParent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, dwParent);
    Put("open", hParent ? "1" : "error " + std::to_string(GetLastError()));
    if (!hParent) return 42;
    Parent("", hParent);
    if (pszEvent) {
        HANDLE hEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, pszEvent);
        if (hEvent) SetEvent(hEvent);
        Put("ended", WaitForSingleObject(hParent, 10000) == WAIT_OBJECT_0);
        Parent("ended.", hParent);
        HANDLE hAgain = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwParent);
        Put("ended.reopened", hAgain != nullptr);
        if (hAgain) CloseHandle(hAgain);
    }
    CloseHandle(hParent);
    return 42;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    if (lstrcmpW(argv[1], L"hold") == 0) {
        HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
        if (hEvent) WaitForSingleObject(hEvent, 30000);
        return 7;
    }
    if (lstrcmpW(argv[1], L"facts") != 0) return 2;
    g_out = Utf8(argv[2]);
    return Facts(argc > 3 ? argv[3] : nullptr);
}
