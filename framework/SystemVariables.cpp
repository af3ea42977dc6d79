#include "SystemVariables.h"

#include "FileSystem.h"

// The platform-independent part: the 64-bit folders from the registry, as the system reads them.

namespace {
const char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const int kValueBytes = 3 * MAX_PATH;  // a folder of up to 259 characters in any script
}  // namespace

CString NativeProgramFolder(NativeFolder folder) {
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersion, 0, KEY_READ | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
        return CString();
    BYTE abData[kValueBytes];
    DWORD cbData = sizeof abData - 1, dwType = REG_NONE;
    const char* pszName = folder == kNativeProgramFiles ? "ProgramW6432Dir" : "CommonW6432Dir";
    LONG lResult = RegQueryValueExA(hKey, pszName, nullptr, &dwType, abData, &cbData);
    RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return CString();
    abData[cbData] = 0;  // one stored without its terminator too
    CString strFolder(reinterpret_cast<const char*>(abData));
    if (dwType == REG_EXPAND_SZ) {
        CString strExpanded;
        if (ExpandSystemVariables(strFolder, kValueBytes, strExpanded) != 0) return CString();
        strFolder = strExpanded;
    }
    return IsAbsolutePath(strFolder) ? strFolder : CString();
}
