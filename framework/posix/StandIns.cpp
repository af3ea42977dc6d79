#include "StandIns.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KnownFolders.h"
#include "Log.h"
#include "Shell.h"

namespace {
StandIns g_standIns;
std::map<uintptr_t, std::string> g_openKeys;
std::set<uintptr_t> g_open64;  // keys opened in the 64-bit view
uintptr_t g_nNextKey = 0x100;

std::string RootName(HKEY h) {
    if (h == HKEY_CLASSES_ROOT) return "HKCR";
    if (h == HKEY_CURRENT_USER) return "HKCU";
    if (h == HKEY_LOCAL_MACHINE) return "HKLM";
    auto it = g_openKeys.find(reinterpret_cast<uintptr_t>(h));
    return it == g_openKeys.end() ? std::string() : it->second;
}

std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// The stored key of the view whose name matches, or null.
std::map<std::string, StandInRegValue>* FindKey(const std::string& name, bool b64) {
    for (auto& entry : b64 ? g_standIns.registry64 : g_standIns.registry)
        if (Lower(entry.first) == Lower(name)) return &entry.second;
    return nullptr;
}

const StandInRegValue* FindValue(HKEY h, const char* pszName) {
    auto* pKey = FindKey(RootName(h), g_open64.count(reinterpret_cast<uintptr_t>(h)) != 0);
    if (!pKey) return nullptr;
    for (auto& value : *pKey)
        if (Lower(value.first) == Lower(pszName ? pszName : "")) return &value.second;
    return nullptr;
}
}  // namespace

StandIns& TheStandIns() { return g_standIns; }

void ResetStandIns() {
    LogEnd();  // a new run: its failed entries are counted afresh
    g_standIns = StandIns();
    ForgetKnownFolderKeys();  // the next case names folders of its own
    g_openKeys.clear();
    g_open64.clear();
}

void SetRegString(const std::string& key, const std::string& name, const std::string& text, DWORD dwType) {
    g_standIns.registry[key][name] = {dwType, text + std::string(1, '\0')};
}

char* GetCommandLineA() { return const_cast<char*>(g_standIns.pszCommandLine); }

LONG RegOpenKeyExA(HKEY hKey, const char* pszSubKey, DWORD, DWORD samDesired, HKEY* phkResult) {
    std::string name = RootName(hKey);
    if (pszSubKey && *pszSubKey) name += std::string("\\") + pszSubKey;
    g_standIns.keyAccess.push_back(samDesired);
    bool b64 = (samDesired & KEY_WOW64_64KEY) != 0;
    g_standIns.calls.push_back("reg-open:" + name + (b64 ? "|64" : ""));
    if (!FindKey(name, b64)) return ERROR_FILE_NOT_FOUND;
    uintptr_t h = g_nNextKey++;
    g_openKeys[h] = name;
    if (b64) g_open64.insert(h);
    g_standIns.nOpenKeys++;
    *phkResult = reinterpret_cast<HKEY>(h);
    return ERROR_SUCCESS;
}

// Copies a value as the registry hands out data: all of it when it fits, else ERROR_MORE_DATA.
static LONG CopyData(const StandInRegValue& v, BYTE* pbData, DWORD* pcbData) {
    DWORD cbSize = (DWORD)v.data.size();
    DWORD cbRoom = *pcbData;
    *pcbData = cbSize;
    if (!pbData) return ERROR_SUCCESS;
    if (cbSize > cbRoom) return ERROR_MORE_DATA;
    memcpy(pbData, v.data.data(), cbSize);
    return ERROR_SUCCESS;
}

LONG RegQueryValueA(HKEY hKey, const char* pszSubKey, char* pszData, LONG* pcbData) {
    if (pszSubKey && *pszSubKey) return ERROR_INVALID_PARAMETER;
    // A key without a default value reads as the empty string, as on Windows.
    const StandInRegValue* v = FindValue(hKey, "");
    StandInRegValue text = v ? *v : StandInRegValue{REG_SZ, std::string(1, '\0')};
    if (text.data.empty() || text.data.back() != '\0') text.data.push_back('\0');
    DWORD cb = (DWORD)*pcbData;
    LONG lResult = CopyData(text, reinterpret_cast<BYTE*>(pszData), &cb);
    *pcbData = (LONG)cb;
    return lResult;
}

LONG RegQueryValueExA(HKEY hKey, const char* pszValueName, DWORD*, DWORD* pdwType, BYTE* pbData, DWORD* pcbData) {
    const StandInRegValue* v = FindValue(hKey, pszValueName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (pdwType) *pdwType = v->dwType;
    return CopyData(*v, pbData, pcbData);
}

LONG RegCloseKey(HKEY hKey) {
    if (g_openKeys.erase(reinterpret_cast<uintptr_t>(hKey)) == 0) return ERROR_INVALID_PARAMETER;
    g_open64.erase(reinterpret_cast<uintptr_t>(hKey));
    g_standIns.nOpenKeys--;
    return ERROR_SUCCESS;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE, BOOL* pbWow64) {
    *pbWow64 = g_standIns.bWow64;
    return TRUE;
}

DWORD ExpandEnvironmentStringsA(const char* pszSource, char* pszDest, DWORD nSize) {
    std::string out;
    for (const char* p = pszSource; *p;) {
        const char* pszEnd = *p == '%' ? strchr(p + 1, '%') : nullptr;
        const char* pszValue = pszEnd && pszEnd > p + 1 ? getenv(std::string(p + 1, pszEnd).c_str()) : nullptr;
        if (pszValue) {
            out += pszValue;
            p = pszEnd + 1;
        } else {
            out += *p++;
        }
    }
    DWORD cb = (DWORD)out.size() + 1;
    if (pszDest && cb <= nSize) memcpy(pszDest, out.c_str(), cb);
    return cb;
}

HINSTANCE FindExecutableA(const char* pszFile, const char* pszDirectory, char* pszResult) {
    g_standIns.calls.push_back(std::string("find:") + (pszFile ? pszFile : "(null)") + "|" +
                               (pszDirectory ? pszDirectory : "(null)"));
    uintptr_t n = g_standIns.findExecutable ? g_standIns.findExecutable(pszFile) : 2;
    pszResult[0] = 0;
    const std::string& program = g_standIns.program;
    if (n > 32) memcpy(pszResult, program.c_str(), program.size() < MAX_PATH ? program.size() + 1 : MAX_PATH);
    return reinterpret_cast<HINSTANCE>(n);
}

HINSTANCE OpenByType(const char* pszFile) {
    g_standIns.calls.push_back(std::string("shell:open:") + (pszFile ? pszFile : "(null)"));
    uintptr_t n = g_standIns.shellExecute ? g_standIns.shellExecute(pszFile) : 2;
    return reinterpret_cast<HINSTANCE>(n);
}

BOOL CreateProcessA(const char* pszApplicationName, char* pszCommandLine, void* pProcessAttributes,
                    void* pThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, void* pEnvironment,
                    const char* pszCurrentDirectory, STARTUPINFOA* pStartupInfo,
                    PROCESS_INFORMATION* pProcessInformation) {
    std::string line = pszCommandLine ? pszCommandLine : "(null)";
    bool bPlain = !pszApplicationName && !pProcessAttributes && !pThreadAttributes && !bInheritHandles &&
                  !dwCreationFlags && !pEnvironment && !pszCurrentDirectory && pStartupInfo &&
                  pStartupInfo->cb == sizeof(STARTUPINFOA);
    g_standIns.calls.push_back("run:" + line + (bPlain ? "" : "|unexpected-arguments"));
    g_standIns.processes.push_back(line);
    bool bOk = g_standIns.createProcess ? g_standIns.createProcess(pszCommandLine) : true;
    if (!bOk) {
        errno = ENOENT;
        return FALSE;
    }
    pProcessInformation->hProcess = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(1));
    pProcessInformation->hThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(2));
    pProcessInformation->dwProcessId = g_standIns.dwNextProcessId++;
    pProcessInformation->dwThreadId = 1;
    return TRUE;
}

BOOL CloseHandle(HANDLE) { return TRUE; }

int lstrlenA(const char* psz) { return psz ? (int)strlen(psz) : 0; }
char* lstrcpyA(char* pszDest, const char* pszSrc) { return strcpy(pszDest, pszSrc); }
char* lstrcatA(char* pszDest, const char* pszSrc) { return strcat(pszDest, pszSrc); }

DWORD GetTickCount() { return g_standIns.dwTickCount; }

void PostQuitMessage(int nExitCode) { g_standIns.calls.push_back("quit:" + std::to_string(nExitCode)); }
