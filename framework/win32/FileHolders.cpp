#include "FileHolders.h"

#include <restartmanager.h>

#include "Memory.h"
#include "WidePath.h"

BOOL IsFileInUse(DWORD dwError) { return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION; }

namespace {
typedef DWORD(WINAPI* RmStartSessionFn)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmEndSessionFn)(DWORD);
typedef DWORD(WINAPI* RmRegisterResourcesFn)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
typedef DWORD(WINAPI* RmGetListFn)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
typedef BOOL(WINAPI* QueryFullProcessImageNameWFn)(HANDLE, DWORD, WCHAR*, DWORD*);

// At most this many files are asked about, and this many programs named.
const int kMaxFiles = 32;
const UINT kMaxPrograms = 16;

template <class Fn>
Fn Proc(HMODULE hModule, const char* pszName) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

struct RestartManager {
    RmStartSessionFn pfnStart;
    RmEndSessionFn pfnEnd;
    RmRegisterResourcesFn pfnRegister;
    RmGetListFn pfnGetList;
};

// From the system folder by its full path alone, never from beside the program: Vista and
// later only, so it is looked up at run time.
HMODULE LoadRestartManager(RestartManager& rm) {
    wchar_t szPath[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    lstrcpyW(szPath + n, L"\\rstrtmgr.dll");
    HMODULE hModule = LoadLibraryW(szPath);
    if (!hModule) return nullptr;
    rm.pfnStart = Proc<RmStartSessionFn>(hModule, "RmStartSession");
    rm.pfnEnd = Proc<RmEndSessionFn>(hModule, "RmEndSession");
    rm.pfnRegister = Proc<RmRegisterResourcesFn>(hModule, "RmRegisterResources");
    rm.pfnGetList = Proc<RmGetListFn>(hModule, "RmGetList");
    if (rm.pfnStart && rm.pfnEnd && rm.pfnRegister && rm.pfnGetList) return hModule;
    FreeLibrary(hModule);
    return nullptr;
}

// A name of up to MAX_PATH units; empty when the code page cannot hold it.
CString Narrow(const wchar_t* psz) {
    char sz[3 * MAX_PATH + 1];
    return CString(NarrowInto(psz, -1, sz, sizeof sz) > 0 ? sz : "");
}

// The program file's name of the process that the Restart Manager names; empty when it cannot
// be had.
CString ProgramOf(DWORD dwProcessId) {
    CString strName;
    FARPROC pfn = GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameW");
    HANDLE hProcess = pfn ? OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, dwProcessId) : nullptr;
    if (!hProcess) return strName;
    wchar_t szImage[MAX_PATH];
    DWORD cch = MAX_PATH;
    if (reinterpret_cast<QueryFullProcessImageNameWFn>(reinterpret_cast<void*>(pfn))(hProcess, 0, szImage, &cch)) {
        const wchar_t* pszFile = szImage;
        for (const wchar_t* p = szImage; *p; p++)
            if (*p == L'\\') pszFile = p + 1;
        strName = Narrow(pszFile);
    }
    CloseHandle(hProcess);
    return strName;
}

// The session's programs, each once, joined into strNames.
void NameHolders(const RestartManager& rm, DWORD dwSession, CString& strNames) {
    RM_PROCESS_INFO* pInfo = static_cast<RM_PROCESS_INFO*>(TryAllocate(kMaxPrograms * sizeof(RM_PROCESS_INFO)));
    if (!pInfo) return;
    UINT nNeeded = 0, nInfo = kMaxPrograms;
    DWORD dwReasons = 0;
    // ERROR_MORE_DATA fills nothing: too many programs to name in a box in any case.
    if (rm.pfnGetList(dwSession, &nNeeded, &nInfo, pInfo, &dwReasons) != ERROR_SUCCESS) nInfo = 0;
    for (UINT i = 0; i < nInfo && i < kMaxPrograms; i++) {
        CString strName = HolderName(Narrow(pInfo[i].strAppName), ProgramOf(pInfo[i].Process.dwProcessId));
        bool bSeen = strName.IsEmpty();
        for (UINT j = 0; j < i && !bSeen; j++) bSeen = pInfo[j].Process.dwProcessId == pInfo[i].Process.dwProcessId;
        if (bSeen) continue;
        if (!strNames.IsEmpty()) strNames += ", ";
        strNames += strName;
    }
    FreeAllocation(pInfo);
}
}  // namespace

CString FileHolderNames(const char* const* ppszPaths, int nPaths) {
    CString strNames;
    RestartManager rm;
    HMODULE hModule = LoadRestartManager(rm);
    if (!hModule) return strNames;
    DWORD dwSession;
    WCHAR szKey[CCH_RM_SESSION_KEY + 1] = L"";
    if (rm.pfnStart(&dwSession, 0, szKey) == ERROR_SUCCESS) {
        // One file at a time: a session takes as many calls as it is given.
        int nFiles = 0;
        for (int i = 0; i < nPaths && i < kMaxFiles; i++) {
            WideText path;
            if (!WidenText(ppszPaths[i], path)) continue;
            LPCWSTR apsz[1] = {path.Get()};
            nFiles += rm.pfnRegister(dwSession, 1, apsz, 0, nullptr, 0, nullptr) == ERROR_SUCCESS;
        }
        if (nFiles) NameHolders(rm, dwSession, strNames);
        rm.pfnEnd(dwSession);
    }
    FreeLibrary(hModule);
    return strNames;
}
