// The floor of update mode: the launcher's Win32 calls with nothing around them.
//   updatefloor.exe -install "<staging folder>" [-examine] [-safe]
// A hidden dialog from template 102; inside its WM_INITDIALOG, the notice box, the
// installation folder from the registry, a walk of the staging tree that lays it over the
// installation (FindFirstFileA/FindNextFileA, CreateDirectoryA, CopyFileA), a second walk
// that removes it (DeleteFileA, RemoveDirectoryA, folders after their entries), and the
// start of bin\orvex.exe. Paths are built in place in fixed buffers. The options add what
// the launcher does beyond these calls, to measure what each costs: -examine reads each
// entry's attributes by path before handling it; -safe deletes each file through a handle
// that is first checked to name the entry itself (Wine follows a link to a file on delete).
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {
const char kNotice[] = "ORVEX will now update your installation.  Ensure that all ORVEX applications are closed.";

char g_szSource[MAX_PATH];
char g_szTarget[MAX_PATH];
const char* g_pszStaging;
int g_nResult = 1;
bool g_bExamine = false;
bool g_bSafe = false;

void Examine(const char* pszPath) {
    if (g_bExamine) GetFileAttributesA(pszPath);
}

bool IsDots(const char* p) { return p[0] == '.' && (!p[1] || (p[1] == '.' && !p[2])); }

// g_szSource holds a folder of nSource characters and g_szTarget its target of nTarget.
bool CopyWalk(size_t nSource, size_t nTarget) {
    CreateDirectoryA(g_szTarget, nullptr);
    strcpy(g_szSource + nSource, "\\*");
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA(g_szSource, &data);
    if (hFind == INVALID_HANDLE_VALUE) return false;
    bool bOk = true;
    do {
        if (IsDots(data.cFileName)) continue;
        size_t n = strlen(data.cFileName);
        if (nSource + 1 + n >= MAX_PATH || nTarget + 1 + n >= MAX_PATH) {
            bOk = false;
            continue;
        }
        g_szSource[nSource] = '\\';
        memcpy(g_szSource + nSource + 1, data.cFileName, n + 1);
        g_szTarget[nTarget] = '\\';
        memcpy(g_szTarget + nTarget + 1, data.cFileName, n + 1);
        Examine(g_szSource);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            bOk = false;  // never walked through, as the launcher does
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            bOk = CopyWalk(nSource + 1 + n, nTarget + 1 + n) && bOk;
        else
            bOk = CopyFileA(g_szSource, g_szTarget, FALSE) && bOk;
    } while (FindNextFileA(hFind, &data));
    FindClose(hFind);
    g_szSource[nSource] = 0;
    g_szTarget[nTarget] = 0;
    return bOk;
}

bool SafeDelete(const char* pszPath) {
    HANDLE h = CreateFileA(pszPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char szOpened[MAX_PATH + 8], szNamed[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleA(h, szOpened, sizeof szOpened, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD m = GetFullPathNameA(pszPath, sizeof szNamed, szNamed, nullptr);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool bOk = n > 4 && n < sizeof szOpened && m > 0 && m < sizeof szNamed && lstrcmpiA(szOpened + 4, szNamed) == 0 &&
               SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(h);
    return bOk;
}

// g_szSource holds a folder of nSource characters; its entries go first, then the folder.
bool RemoveWalk(size_t nSource) {
    strcpy(g_szSource + nSource, "\\*");
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA(g_szSource, &data);
    bool bOk = true;
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            if (IsDots(data.cFileName)) continue;
            size_t n = strlen(data.cFileName);
            if (nSource + 1 + n >= MAX_PATH) {
                bOk = false;
                continue;
            }
            g_szSource[nSource] = '\\';
            memcpy(g_szSource + nSource + 1, data.cFileName, n + 1);
            Examine(g_szSource);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                bOk = false;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                bOk = RemoveWalk(nSource + 1 + n) && bOk;
            else
                bOk = (g_bSafe ? SafeDelete(g_szSource) : DeleteFileA(g_szSource) != 0) && bOk;
        } while (FindNextFileA(hFind, &data));
        FindClose(hFind);
    }
    g_szSource[nSource] = 0;
    return RemoveDirectoryA(g_szSource) && bOk;
}

bool ReadInstallPath() {
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volcor\\ORVEX", 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    DWORD cb = sizeof g_szTarget - 1, dwType;
    LONG r = RegQueryValueExA(hKey, "installpath", nullptr, &dwType, reinterpret_cast<BYTE*>(g_szTarget), &cb);
    RegCloseKey(hKey);
    g_szTarget[sizeof g_szTarget - 1] = 0;
    return r == ERROR_SUCCESS && g_szTarget[0];
}

INT_PTR CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    MessageBoxA(hwnd, kNotice, "Update", MB_OK | MB_ICONINFORMATION);
    size_t nStaging = strlen(g_pszStaging);
    if (ReadInstallPath() && nStaging < MAX_PATH) {
        memcpy(g_szSource, g_pszStaging, nStaging + 1);
        size_t nInstall = strlen(g_szTarget);
        if (CopyWalk(nStaging, nInstall) && RemoveWalk(nStaging)) g_nResult = 0;
        char szCmd[MAX_PATH + 20];
        if (nInstall + 17 < sizeof szCmd) {
            szCmd[0] = '"';
            memcpy(szCmd + 1, g_szTarget, nInstall);
            strcpy(szCmd + 1 + nInstall, "\\bin\\orvex.exe\"");
            STARTUPINFOA si;
            memset(&si, 0, sizeof si);
            si.cb = sizeof si;
            PROCESS_INFORMATION pi;
            if (CreateProcessA(nullptr, szCmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
            } else {
                g_nResult = 1;
            }
        }
    }
    EndDialog(hwnd, IDOK);
    PostQuitMessage(0);
    return TRUE;
}
}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    if (__argc < 3 || strcmp(__argv[1], "-install") != 0) return 2;
    for (int i = 3; i < __argc; i++) {
        if (strcmp(__argv[i], "-examine") == 0)
            g_bExamine = true;
        else if (strcmp(__argv[i], "-safe") == 0)
            g_bSafe = true;
        else
            return 2;
    }
    g_pszStaging = __argv[2];
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(102), nullptr, Proc, 0);
    return g_nResult;
}
