// The floor of update mode: the launcher's Win32 calls with nothing around them.
//   updatefloor.exe -install "<staging folder>" [-examine] [-safe] [-nomeasure]
// A hidden dialog from template 102; inside its WM_INITDIALOG, the notice box, the
// installation folder from the registry, the volume's free space and cluster size, a walk of
// the staging tree that sizes each entry from its listing, a walk that lays it over the
// installation (FindFirstFileW/FindNextFileW, CreateDirectoryW, CopyFileW), a second walk
// that removes it (DeleteFileW, RemoveDirectoryW, folders after their entries), and the
// start of bin\orvex.exe. The wide calls, as the launcher makes them; paths are built in place
// in fixed buffers. The options add what the launcher does beyond these calls, to measure
// what each costs: -examine reads each entry's attributes by path before handling it; -safe
// deletes each file through a handle whose own name (the same query as the launcher's) is
// first checked against the entry's full path (Wine follows a link to a file on delete);
// -nomeasure leaves out the sizing walk and the volume calls, to show what they cost.
// The copy of an attempt that is all or nothing, in parts: -stage writes each file with
// ReadFile and WriteFile into a name of its own beside its target (CREATE_NEW), and once all
// are written renames each over its target; -aside renames each old file aside first and
// removes the aside files at the end; -flush calls FlushFileBuffers on each new file's handle
// before it is closed, -flushafter reopens each new file after all are written and flushes it,
// -flushvolume flushes the installation's volume once (which needs an administrator).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Texts.h"

namespace {
const char kNotice[] = TEXT_UPDATE_NOTICE;

wchar_t g_szSource[MAX_PATH];
wchar_t g_szTarget[MAX_PATH];
const char* g_pszStaging;
int g_nResult = 1;
bool g_bExamine = false;
bool g_bSafe = false;
bool g_bMeasure = true;
unsigned long long g_nNeeded = 0;
bool g_bStage = false;
bool g_bAside = false;
bool g_bFlush = false;
bool g_bFlushAfter = false;
bool g_bFlushVolume = false;
// The staged files' targets and new names, in the order written.
std::vector<std::wstring> g_targets, g_news;

// The folder part of a path, with its separator.
std::wstring FolderOf(const wchar_t* pszPath) {
    std::wstring s = pszPath;
    return s.substr(0, s.find_last_of(L'\\') + 1);
}

// A file written into a name of its own beside the target, as the launcher's first phase does.
bool StageFile(const wchar_t* pszSource, const wchar_t* pszTarget) {
    HANDLE hIn = CreateFileW(pszSource, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (hIn == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic;
    GetFileInformationByHandleEx(hIn, FileBasicInfo, &basic, sizeof basic);
    std::wstring news;
    HANDLE hOut = INVALID_HANDLE_VALUE;
    for (unsigned n = (unsigned)g_news.size() + 1; hOut == INVALID_HANDLE_VALUE && n < g_news.size() + 1000; n++) {
        news = FolderOf(pszTarget) + L"+orvex" + std::to_wstring(n);
        hOut = CreateFileW(news.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hOut == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    bool bOk = hOut != INVALID_HANDLE_VALUE;
    static BYTE ab[64 * 1024];
    for (DWORD cb = 0; bOk && ReadFile(hIn, ab, sizeof ab, &cb, nullptr) && cb;) {
        DWORD cbWritten;
        bOk = WriteFile(hOut, ab, cb, &cbWritten, nullptr) && cbWritten == cb;
    }
    FILETIME written = {basic.LastWriteTime.LowPart, (DWORD)basic.LastWriteTime.HighPart};
    if (bOk) SetFileTime(hOut, nullptr, nullptr, &written);
    if (bOk && g_bFlush) FlushFileBuffers(hOut);
    if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
    CloseHandle(hIn);
    g_targets.push_back(pszTarget);
    g_news.push_back(news);
    return bOk;
}

// The second phase: every new file moved in, each old one aside first with -aside.
bool MoveAllIn() {
    bool bOk = true;
    for (size_t i = 0; g_bFlushAfter && i < g_news.size(); i++) {
        HANDLE h = CreateFileW(g_news[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) FlushFileBuffers(h), CloseHandle(h);
    }
    if (g_bFlushVolume) {
        wchar_t szVolume[] = L"\\\\.\\X:";
        szVolume[4] = g_szTarget[0];
        HANDLE h = CreateFileW(szVolume, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) FlushFileBuffers(h), CloseHandle(h);
    }
    std::vector<std::wstring> asides;
    for (size_t i = 0; i < g_news.size(); i++) {
        if (g_bAside) {
            std::wstring aside = FolderOf(g_targets[i].c_str()) + L"+orvex" + std::to_wstring(g_news.size() + 1 + i);
            if (MoveFileExW(g_targets[i].c_str(), aside.c_str(), 0)) asides.push_back(aside);
        }
        bOk = MoveFileExW(g_news[i].c_str(), g_targets[i].c_str(), g_bAside ? 0 : MOVEFILE_REPLACE_EXISTING) && bOk;
    }
    for (const std::wstring& aside : asides) bOk = DeleteFileW(aside.c_str()) && bOk;
    return bOk;
}

void Examine(const wchar_t* pszPath) {
    if (g_bExamine) GetFileAttributesW(pszPath);
}

bool IsDots(const wchar_t* p) { return p[0] == L'.' && (!p[1] || (p[1] == L'.' && !p[2])); }

// g_szSource holds a folder of nSource characters and g_szTarget its target of nTarget.
bool CopyWalk(size_t nSource, size_t nTarget) {
    CreateDirectoryW(g_szTarget, nullptr);
    wcscpy(g_szSource + nSource, L"\\*");
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(g_szSource, &data);
    if (hFind == INVALID_HANDLE_VALUE) return false;
    bool bOk = true;
    do {
        if (IsDots(data.cFileName)) continue;
        size_t n = wcslen(data.cFileName);
        if (nSource + 1 + n >= MAX_PATH || nTarget + 1 + n >= MAX_PATH) {
            bOk = false;
            continue;
        }
        g_szSource[nSource] = L'\\';
        memcpy(g_szSource + nSource + 1, data.cFileName, (n + 1) * sizeof(wchar_t));
        g_szTarget[nTarget] = L'\\';
        memcpy(g_szTarget + nTarget + 1, data.cFileName, (n + 1) * sizeof(wchar_t));
        Examine(g_szSource);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            bOk = false;  // never walked through, as the launcher does
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            bOk = CopyWalk(nSource + 1 + n, nTarget + 1 + n) && bOk;
        else if (g_bStage)
            bOk = StageFile(g_szSource, g_szTarget) && bOk;
        else
            bOk = CopyFileW(g_szSource, g_szTarget, FALSE) && bOk;
    } while (FindNextFileW(hFind, &data));
    FindClose(hFind);
    g_szSource[nSource] = 0;
    g_szTarget[nTarget] = 0;
    return bOk;
}

// The sizing walk before the copy, as the launcher makes it when the update fits with room
// to spare: each staged entry's size, and nothing of the installation.
void MeasureWalk(size_t nSource) {
    wcscpy(g_szSource + nSource, L"\\*");
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(g_szSource, &data);
    if (hFind == INVALID_HANDLE_VALUE) return;
    do {
        if (IsDots(data.cFileName)) continue;
        size_t n = wcslen(data.cFileName);
        if (nSource + 1 + n >= MAX_PATH) continue;
        g_szSource[nSource] = L'\\';
        memcpy(g_szSource + nSource + 1, data.cFileName, (n + 1) * sizeof(wchar_t));
        // The listing's own attributes and size, as the launcher takes them.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            MeasureWalk(nSource + 1 + n);
        else
            g_nNeeded += (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    } while (FindNextFileW(hFind, &data));
    FindClose(hFind);
    g_szSource[nSource] = 0;
}

// The volume's room and cluster size at the installation folder.
void ReadVolume() {
    ULARGE_INTEGER available;
    wchar_t szRoot[MAX_PATH];
    DWORD nSectors, nBytes, nFree, nTotal;
    GetDiskFreeSpaceExW(g_szTarget, &available, nullptr, nullptr);
    if (GetVolumePathNameW(g_szTarget, szRoot, MAX_PATH)) GetDiskFreeSpaceW(szRoot, &nSectors, &nBytes, &nFree, &nTotal);
}

bool SafeDelete(const wchar_t* pszPath) {
    HANDLE h = CreateFileW(pszPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    union {
        FILE_NAME_INFO info;
        BYTE ab[sizeof(FILE_NAME_INFO) + 2 * MAX_PATH * sizeof(WCHAR)];
    } opened;
    wchar_t szNamed[MAX_PATH];
    BOOL bNamed = GetFileInformationByHandleEx(h, FileNameInfo, &opened.info, sizeof opened);
    DWORD m = GetFullPathNameW(pszPath, MAX_PATH, szNamed, nullptr);
    int cch = bNamed ? (int)(opened.info.FileNameLength / sizeof(WCHAR)) : 0;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool bOk = cch > 0 && m > 2 && m < MAX_PATH &&
               CompareStringOrdinal(opened.info.FileName, cch, szNamed + 2, (int)m - 2, TRUE) == CSTR_EQUAL &&
               SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(h);
    return bOk;
}

// g_szSource holds a folder of nSource characters; its entries go first, then the folder.
bool RemoveWalk(size_t nSource) {
    wcscpy(g_szSource + nSource, L"\\*");
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(g_szSource, &data);
    bool bOk = true;
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            if (IsDots(data.cFileName)) continue;
            size_t n = wcslen(data.cFileName);
            if (nSource + 1 + n >= MAX_PATH) {
                bOk = false;
                continue;
            }
            g_szSource[nSource] = L'\\';
            memcpy(g_szSource + nSource + 1, data.cFileName, (n + 1) * sizeof(wchar_t));
            Examine(g_szSource);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                bOk = false;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                bOk = RemoveWalk(nSource + 1 + n) && bOk;
            else
                bOk = (g_bSafe ? SafeDelete(g_szSource) : DeleteFileW(g_szSource) != 0) && bOk;
        } while (FindNextFileW(hFind, &data));
        FindClose(hFind);
    }
    g_szSource[nSource] = 0;
    return RemoveDirectoryW(g_szSource) && bOk;
}

bool ReadInstallPath() {
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Volcor\\ORVEX", 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    DWORD cb = sizeof g_szTarget - sizeof(wchar_t), dwType;
    LONG r = RegQueryValueExW(hKey, L"installpath", nullptr, &dwType, reinterpret_cast<BYTE*>(g_szTarget), &cb);
    RegCloseKey(hKey);
    g_szTarget[MAX_PATH - 1] = 0;
    return r == ERROR_SUCCESS && g_szTarget[0];
}

INT_PTR CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    MessageBoxA(hwnd, kNotice, TEXT_CAPTION_UPDATE, MB_OK | MB_ICONINFORMATION);
    int nStaging = MultiByteToWideChar(CP_ACP, 0, g_pszStaging, -1, g_szSource, MAX_PATH);
    if (ReadInstallPath() && nStaging > 0) {
        size_t nSource = (size_t)nStaging - 1;
        size_t nInstall = wcslen(g_szTarget);
        if (g_bMeasure) {
            ReadVolume();
            MeasureWalk(nSource);
        }
        bool bCopied = CopyWalk(nSource, nInstall);
        if (g_bStage) bCopied = MoveAllIn() && bCopied;
        if (bCopied && RemoveWalk(nSource)) g_nResult = 0;
        wchar_t szCmd[MAX_PATH + 20];
        if (nInstall + 17 < MAX_PATH + 20) {
            szCmd[0] = L'"';
            memcpy(szCmd + 1, g_szTarget, nInstall * sizeof(wchar_t));
            wcscpy(szCmd + 1 + nInstall, L"\\bin\\orvex.exe\"");
            STARTUPINFOW si;
            memset(&si, 0, sizeof si);
            si.cb = sizeof si;
            PROCESS_INFORMATION pi;
            if (CreateProcessW(nullptr, szCmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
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
        else if (strcmp(__argv[i], "-nomeasure") == 0)
            g_bMeasure = false;
        else if (strcmp(__argv[i], "-stage") == 0)
            g_bStage = true;
        else if (strcmp(__argv[i], "-aside") == 0)
            g_bStage = g_bAside = true;
        else if (strcmp(__argv[i], "-flush") == 0)
            g_bFlush = true;
        else if (strcmp(__argv[i], "-flushafter") == 0)
            g_bFlushAfter = true;
        else if (strcmp(__argv[i], "-flushvolume") == 0)
            g_bFlushVolume = true;
        else
            return 2;
    }
    g_pszStaging = __argv[2];
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(102), nullptr, Proc, 0);
    return g_nResult;
}
