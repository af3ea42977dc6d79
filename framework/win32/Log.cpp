#include "Log.h"

#include "LogFile.h"

namespace {
HANDLE g_hLog = INVALID_HANDLE_VALUE;
const DWORD kRotateSize = 256 * 1024;
}  // namespace

// Opened without following a link, and refused when it is one: an elevated run writes here too.
void LogOpen() { g_hLog = OpenRunLog(kRotateSize); }

void LogClose() {
    if (g_hLog != INVALID_HANDLE_VALUE) CloseHandle(g_hLog);
    g_hLog = INVALID_HANDLE_VALUE;
}

BOOL SysLogActive() { return g_hLog != INVALID_HANDLE_VALUE; }

// The program's texts are in the ANSI code page; the log is UTF-8.
CString SysLogText(const CString& strText) {
    int cch = strText.GetLength();
    HANDLE hHeap = GetProcessHeap();
    // A byte of the code page makes at most one UTF-16 unit, and that at most three bytes of UTF-8.
    WCHAR* pwsz = static_cast<WCHAR*>(HeapAlloc(hHeap, 0, cch * sizeof(WCHAR) + 2));
    char* pszUtf8 = static_cast<char*>(HeapAlloc(hHeap, 0, cch * 3 + 1));
    CString strUtf8;
    if (pwsz && pszUtf8) {
        int cwch = MultiByteToWideChar(CP_ACP, 0, strText, cch, pwsz, cch);
        pszUtf8[WideCharToMultiByte(CP_UTF8, 0, pwsz, cwch, pszUtf8, cch * 3, nullptr, nullptr)] = 0;
        strUtf8 = pszUtf8;
    }
    if (pwsz) HeapFree(hHeap, 0, pwsz);
    if (pszUtf8) HeapFree(hHeap, 0, pszUtf8);
    return strUtf8;
}

// One write per line, so that lines of runs at the same time never mix within a line. One
// thread writes at a time: while a CProgressWnd's work runs (and logs), the window's thread
// writes nothing, and the thread's start and end order the two.
void SysLogWrite(const CString& strLine) {
    int cb = strLine.GetLength();
    HANDLE hHeap = GetProcessHeap();
    char* pszLine = static_cast<char*>(HeapAlloc(hHeap, 0, 32 + cb + 2));
    if (!pszLine) return;
    SYSTEMTIME st;
    GetLocalTime(&st);
    int n = wsprintfA(pszLine, "%04d-%02d-%02dT%02d:%02d:%02d.%03d ", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, st.wMilliseconds);
    CopyMemory(pszLine + n, (const char*)strLine, cb);
    n += cb;
    pszLine[n++] = '\r';
    pszLine[n++] = '\n';
    DWORD dwWritten;
    // A log that cannot take a line (a full disk) takes no more this run.
    if (!WriteFile(g_hLog, pszLine, (DWORD)n, &dwWritten, nullptr)) LogClose();
    HeapFree(hHeap, 0, pszLine);
}

CString SysErrorText(DWORD dwError) {
    char sz[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, dwError, 0, sz, sizeof sz, nullptr);
    if (n >= sizeof sz) n = 0;
    while (n > 0 && (unsigned char)sz[n - 1] <= ' ') n--;
    sz[n] = 0;
    return CString(sz);
}

DWORD LastSystemError() { return GetLastError(); }

void SetLastSystemError(DWORD dwError) { SetLastError(dwError); }

// The version as the system is, from ntdll: GetVersionExW answers as the manifest's
// supportedOS entries let it.
CString SysRunFacts() {
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    RtlGetVersionFn pfn = hNtdll ? (RtlGetVersionFn)(void*)GetProcAddress(hNtdll, "RtlGetVersion") : nullptr;
    if (!pfn || pfn(&info) != 0) info.dwMajorVersion = info.dwMinorVersion = info.dwBuildNumber = 0;
    char sz[96];
    wsprintfA(sz, "process %lu on Windows %lu.%lu build %lu", GetCurrentProcessId(), info.dwMajorVersion,
              info.dwMinorVersion, info.dwBuildNumber);
    return CString(sz);
}
