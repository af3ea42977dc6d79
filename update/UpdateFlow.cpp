#include "UpdateFlow.h"

#include "FileSystem.h"
#include "ShellLauncher.h"
#include "TreeWalk.h"

namespace {
// Up to MAX_PATH - 1 characters in any script: three bytes a UTF-16 unit at most in UTF-8.
const DWORD kInstallPathBytes = 3 * MAX_PATH;
// The installation folder, zero-terminated; emptied by every lookup.
char g_szInstallPath[kInstallPathBytes];

const char kNotice[] = "ORVEX will now update your installation.  Ensure that all ORVEX applications are closed.";
const char kFailure[] =
    "ORVEX was unable to update all of the files in the installation.  This probably means that one of "
    "the ORVEX applications is currently running.  If this is the case, close them and try again.  "
    "Alternatively, you may manually copy the files from %s to %s.\n\nTry again?";
}  // namespace

const char* GetInstallPath() {
    g_szInstallPath[0] = 0;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volcor\\ORVEX", 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        BYTE abData[kInstallPathBytes];
        abData[0] = 0;
        DWORD cbData = sizeof abData;
        DWORD dwType;  // received, not examined
        if (RegQueryValueExA(hKey, "installpath", nullptr, &dwType, abData, &cbData) == ERROR_SUCCESS) {
            // Up to the first zero byte, never past the bytes reported; a text of MAX_PATH
            // characters or more, or one without room for the terminator, counts as not found.
            DWORD cbLimit = cbData < sizeof abData ? cbData : (DWORD)sizeof abData;
            DWORD n = 0;
            while (n < cbLimit && abData[n]) n++;
            int nChars = PathCharCount((const char*)abData, (int)n);
            if (n < sizeof g_szInstallPath && nChars >= 0 && nChars < MAX_PATH) {
                for (DWORD i = 0; i < n; i++) g_szInstallPath[i] = (char)abData[i];
                g_szInstallPath[n] = 0;
            }
        }
        RegCloseKey(hKey);
    }
    return g_szInstallPath[0] ? g_szInstallPath : nullptr;
}

void ApplyUpdate(CWnd* pOwner, const char* pszStagingFolder) {
    pOwner->MessageBoxA(kNotice, "Update", MB_OK | MB_ICONINFORMATION);
    const char* pszInstallPath = GetInstallPath();
    if (!pszStagingFolder || !pszInstallPath) return;
    for (;;) {
        if (CopyTree(pszStagingFolder, pszInstallPath)) {
            RemoveTree(pszStagingFolder);
            CString strCommandLine = CString("\"") + pszInstallPath + "\\bin\\orvex.exe\"";
            RunCommandLine(strCommandLine);
            return;
        }
        CString strText;
        strText.Format(kFailure, pszStagingFolder, pszInstallPath);
        // Yes alone tries again: No ends the flow, and so does 0, a box that could not be shown.
        if (pOwner->MessageBoxA(strText, "Error", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
    }
}
