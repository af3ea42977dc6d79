#include "ShellLauncher.h"

#include <cstdint>
#include <cstring>

#include "FileSystem.h"
#include "Log.h"
#include "Shell.h"

namespace {
// A default value of up to MAX_PATH - 1 characters in any script: three bytes a UTF-16 unit at
// most in UTF-8, and the terminator.
const int kValueSize = 3 * MAX_PATH;
const int kComposeSize = 2 * kValueSize;  // class name, key path, template, then the command line
const int kResultSize = 2 * MAX_PATH;     // FindExecutableA's answer: MAX_PATH bytes at most
const int kSystemCommandMax = 32767;      // CreateProcess's own limit in characters, terminator included

// The shell's answers are success above 32, compared unsigned.
bool ShellSucceeded(HINSTANCE h) { return reinterpret_cast<uintptr_t>(h) > 32; }

// A value read into szValue (kValueSize bytes) as a string of fewer than MAX_PATH characters:
// ERROR_SUCCESS, or why not. The registry may hand back a string stored without its terminator;
// one cut at kValueSize - 1 bytes has MAX_PATH characters or more, or is cut within one.
LONG TerminateValue(char* pszValue, LONG cbRead) {
    pszValue[cbRead > 0 && cbRead < kValueSize ? cbRead : kValueSize - 1] = 0;
    int nChars = PathCharCount(pszValue, (int)strlen(pszValue));
    if (nChars < 0) return ERROR_INVALID_DATA;  // bytes that are no text of the code page
    return nChars < MAX_PATH ? ERROR_SUCCESS : ERROR_MORE_DATA;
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
    CString strKey("HKCR\\");
    strKey += pszKey;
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
    szValue[0] = 0;
    LONG cbValue = sizeof szValue;
    lResult = RegQueryValueA(hKey, nullptr, szValue, &cbValue);
    if (lResult == ERROR_SUCCESS) lResult = TerminateValue(szValue, cbValue);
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
        // Zeroed: an answer longer than the MAX_PATH bytes that the call writes comes back cut,
        // without its terminator.
        char szProgram[kResultSize];
        memset(szProgram, 0, sizeof szProgram);
        HINSTANCE hFound = FindExecutableA(pszTarget, "", szProgram);
        bool bFound = ShellSucceeded(hFound);
        // 259 bytes or more may be a cut answer.
        const char* pszProgram = strlen(szProgram) < MAX_PATH - 1 ? szProgram : "a program whose path did not fit";
        LogLine("FindExecutableA %s: %d%s%s", pszTarget, (int)reinterpret_cast<uintptr_t>(hFound), bFound ? ", " : "",
                bFound ? pszProgram : "");
        if (!bFound) return FALSE;
    }
    HINSTANCE hOpened = OpenByType(pszTarget);
    LogLine("ShellExecuteExW open %s: %d", pszTarget, (int)reinterpret_cast<uintptr_t>(hOpened));
    return ShellSucceeded(hOpened);
}

BOOL CShellLauncher::OpenUrl(const char* pszUrl) {
    const char* pszTarget = pszUrl ? pszUrl : (const char*)m_strDefault;
    char szCompose[kComposeSize];
    LONG lResult = ReadDefaultValue(HKEY_CLASSES_ROOT, ".htm", szCompose);
    LogRead(".htm", lResult, szCompose);
    if (lResult != ERROR_SUCCESS) return FALSE;
    lstrcatA(szCompose, "\\shell\\open\\command");  // at most 3 * 259 + 19 bytes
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
    if (PathCharCount(pszCommandLine, (int)strlen(pszCommandLine)) >= kSystemCommandMax) {
        LogLine("start refused: the command line is too long");
        return 0;
    }
    // The system may write into the line that it is given: it gets a copy.
    CString strCommand(pszCommandLine);
    return StartProcess(strCommand.GetBuffer());
}
