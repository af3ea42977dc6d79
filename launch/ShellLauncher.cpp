#include "ShellLauncher.h"

#include <cstdint>
#include <cstring>

#include "Log.h"

namespace {
const int kValueSize = 260;           // a default value: 259 characters and the terminator
const int kComposeSize = 520;         // class name, key path, template, then the command line
const int kCommandSize = 260;         // the common case, held on the stack
const int kSystemCommandMax = 32767;  // CreateProcess's own limit, terminator included

// The shell's answers are success above 32, compared unsigned.
bool ShellSucceeded(HINSTANCE h) { return reinterpret_cast<uintptr_t>(h) > 32; }

// Ends the read value within the buffer; false when it does not fit as a string.
// The registry may hand back a string stored without its terminator.
bool TerminateValue(char* pszValue, LONG cbRead) {
    int cb = cbRead < 0 ? 0 : cbRead > kValueSize ? kValueSize : (int)cbRead;
    if (memchr(pszValue, 0, (size_t)cb)) return true;
    if (cb == kValueSize) return false;
    pszValue[cb] = 0;
    return true;
}

// Starts a writable command line that the system may modify; the process id, or 0.
DWORD StartProcess(char* pszCommand) {
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(nullptr, pszCommand, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        LogFailure("start", pszCommand, LastSystemError());
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    LogLine("started: %s", pszCommand);
    return pi.dwProcessId;
}

// A default value read from HKEY_CLASSES_ROOT, as the log tells it.
void LogRead(const char* pszKey, LONG lResult, const char* pszValue) {
    CString strKey = CString("HKCR\\") + pszKey;
    if (lResult == ERROR_SUCCESS)
        LogLine("%s: %s", (const char*)strKey, pszValue);
    else
        LogFailure("read", strKey, (DWORD)lResult);
}
}  // namespace

CShellLauncher::CShellLauncher() : m_strDefault("") {}

CShellLauncher::~CShellLauncher() {}

LONG CShellLauncher::ReadDefaultValue(HKEY hRoot, const char* pszSubKey, char* pszOut) {
    HKEY hKey;
    LONG lResult = RegOpenKeyExA(hRoot, pszSubKey, 0, KEY_QUERY_VALUE, &hKey);
    if (lResult != ERROR_SUCCESS) return lResult;
    // Read into our own buffer: pszOut may be pszSubKey, which must stay intact until the open.
    char szValue[kValueSize];
    LONG cbValue = sizeof szValue;
    lResult = RegQueryValueA(hKey, nullptr, szValue, &cbValue);
    if (lResult == ERROR_SUCCESS && !TerminateValue(szValue, cbValue)) lResult = ERROR_MORE_DATA;
    if (lResult != ERROR_SUCCESS) {
        RegCloseKey(hKey);
        return lResult;
    }
    lstrcpyA(pszOut, szValue);
    RegCloseKey(hKey);
    return ERROR_SUCCESS;
}

BOOL CShellLauncher::OpenDocument(const char* pszFile, BOOL bCheck) {
    const char* pszTarget = pszFile ? pszFile : (const char*)m_strDefault;
    if (bCheck) {
        char szProgram[kComposeSize];  // the associated program: its existence matters, and the log names it
        HINSTANCE hFound = FindExecutableA(pszTarget, "", szProgram);
        LogLine("FindExecutableA %s: %d%s%s", pszTarget, (int)reinterpret_cast<uintptr_t>(hFound),
                ShellSucceeded(hFound) ? ", " : "", ShellSucceeded(hFound) ? szProgram : "");
        if (!ShellSucceeded(hFound)) return FALSE;
    }
    HINSTANCE hOpened = ShellExecuteA(nullptr, "open", pszTarget, nullptr, nullptr, SW_SHOWNORMAL);
    LogLine("ShellExecuteA open %s: %d", pszTarget, (int)reinterpret_cast<uintptr_t>(hOpened));
    return ShellSucceeded(hOpened);
}

BOOL CShellLauncher::OpenUrl(const char* pszUrl) {
    const char* pszTarget = pszUrl ? pszUrl : (const char*)m_strDefault;
    char szCompose[kComposeSize];
    LONG lResult = ReadDefaultValue(HKEY_CLASSES_ROOT, ".htm", szCompose);
    LogRead(".htm", lResult, szCompose);
    if (lResult != ERROR_SUCCESS) return FALSE;
    lstrcatA(szCompose, "\\shell\\open\\command");  // at most 259 + 19 characters
    CString strKey = szCompose;
    lResult = ReadDefaultValue(HKEY_CLASSES_ROOT, szCompose, szCompose);
    LogRead(strKey, lResult, szCompose);
    if (lResult != ERROR_SUCCESS) return FALSE;

    // The URL goes where the placeholder was; whatever followed it is dropped.
    char* pszCut = strstr(szCompose, "\"%1\"");
    if (!pszCut) pszCut = strstr(szCompose, "%1");
    if (pszCut) *pszCut = 0;

    if ((size_t)lstrlenA(szCompose) + 1 + strlen(pszTarget) >= sizeof szCompose) {
        LogLine("start refused: the command line is too long");
        return FALSE;
    }
    lstrcatA(szCompose, " ");
    lstrcatA(szCompose, pszTarget);
    return RunCommandLine(szCompose) != 0;
}

DWORD RunCommandLine(const char* pszCommandLine) {
    if (!pszCommandLine) return 0;
    size_t nLength = strlen(pszCommandLine);
    if (nLength < (size_t)kCommandSize) {
        char szCommand[kCommandSize];
        lstrcpyA(szCommand, pszCommandLine);
        return StartProcess(szCommand);
    }
    // Longer lines, e.g. a deep installation folder, go through a heap copy up to the system's limit.
    if (nLength >= (size_t)kSystemCommandMax) {
        LogLine("start refused: the command line is too long");
        return 0;
    }
    CString strCommand(pszCommandLine);
    return StartProcess(strCommand.GetBuffer());
}
