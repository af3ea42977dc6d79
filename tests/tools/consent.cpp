// The consent step of UAC, as the tests need it under Wine. Wine's runas starts a program with
// the caller's own token, so a relaunch from a limited run would be limited again; its shell
// reads no runas verb of programs from the registry, nor the Image File Execution Options.
// This hook library is loaded into the programs of a driver's run (the driver sets its hook
// for all windows of the session, as for showwatch.dll) and takes the place of
// ShellExecuteExW in the main module's imports. The verb runas then does what Windows does
// once the user has agreed: the program starts with the caller's elevated token (the full one
// linked to a limited token, which Wine hands over as a primary token), the caller is its
// parent, its command line is the quoted file and the parameters, and the process handle that
// the caller gets back is the new program's own. Every other verb goes to the shell as before.
// Where the caller's environment sets ORVEX_CONSENT to "refuse", the user says no: runas
// fails with ERROR_CANCELLED and starts nothing, as Windows answers a refused prompt. Where it
// sets ORVEX_CONSENT_START to a program, that program starts in the file's place, on the same
// command line: a stand-in for the relaunch, for the tests of the first run's side. Set to
// "wait:<name>", the prompt stays up: the event "<name>.asked" is set, and the program starts
// once the event "<name>" is (the user agreed), or runas is refused after a minute. Meanwhile
// the caller's thread waits inside runas, as it does while Windows shows the prompt.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace {
using ShellExecuteExWFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
ShellExecuteExWFn g_real = nullptr;
// The import slot that points here, put back when the library is let go of in a process that
// goes on (the driver that set the hook, once its run is over).
ULONG_PTR* g_slot = nullptr;

// The token that the elevated program gets: the full one linked to a limited token, else none
// (an elevated or unlinked caller's own token is inherited, as a runas from it gets).
DWORD ElevatedToken(HANDLE* phToken) {
    *phToken = nullptr;
    HANDLE hOwn;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hOwn)) return GetLastError();
    TOKEN_ELEVATION_TYPE eType = TokenElevationTypeDefault;
    DWORD cb;
    DWORD dwError = GetTokenInformation(hOwn, TokenElevationType, &eType, sizeof eType, &cb) ? 0 : GetLastError();
    TOKEN_LINKED_TOKEN linked = {};
    if (!dwError && eType == TokenElevationTypeLimited &&
        !GetTokenInformation(hOwn, TokenLinkedToken, &linked, sizeof linked, &cb))
        dwError = GetLastError();
    CloseHandle(hOwn);
    if (dwError || !linked.LinkedToken) return dwError;
    if (!DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, phToken))
        dwError = GetLastError();
    CloseHandle(linked.LinkedToken);
    return dwError;
}

// "<file>" <parameters>, as the shell forms a program's command line; null without memory.
wchar_t* CommandLineOf(const SHELLEXECUTEINFOW* pInfo) {
    const wchar_t* pszParameters = pInfo->lpParameters ? pInfo->lpParameters : L"";
    int cch = lstrlenW(pInfo->lpFile) + lstrlenW(pszParameters) + 4;
    wchar_t* psz = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, cch * sizeof(wchar_t)));
    if (!psz) return nullptr;
    lstrcpyW(psz, L"\"");
    lstrcatW(psz, pInfo->lpFile);
    lstrcatW(psz, L"\"");
    if (*pszParameters) {
        lstrcatW(psz, L" ");
        lstrcatW(psz, pszParameters);
    }
    return psz;
}

DWORD StartElevated(SHELLEXECUTEINFOW* pInfo) {
    if (!pInfo->lpFile) return ERROR_FILE_NOT_FOUND;
    HANDLE hToken;
    DWORD dwError = ElevatedToken(&hToken);
    if (dwError) return dwError;
    wchar_t* pszLine = CommandLineOf(pInfo);
    if (!pszLine) dwError = ERROR_NOT_ENOUGH_MEMORY;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)pInfo->nShow;
    PROCESS_INFORMATION pi = {};
    BOOL bStarted = FALSE;
    wchar_t szInstead[MAX_PATH] = L"";
    DWORD cchInstead = GetEnvironmentVariableW(L"ORVEX_CONSENT_START", szInstead, MAX_PATH);
    const wchar_t* pszProgram = cchInstead && cchInstead < MAX_PATH ? szInstead : pInfo->lpFile;
    if (!dwError) {
        bStarted = hToken ? CreateProcessAsUserW(hToken, pszProgram, pszLine, nullptr, nullptr, FALSE, 0, nullptr,
                                                 pInfo->lpDirectory, &si, &pi)
                          : CreateProcessW(pszProgram, pszLine, nullptr, nullptr, FALSE, 0, nullptr,
                                           pInfo->lpDirectory, &si, &pi);
        if (!bStarted) dwError = GetLastError();
    }
    if (pszLine) HeapFree(GetProcessHeap(), 0, pszLine);
    if (hToken) CloseHandle(hToken);
    if (!bStarted) return dwError ? dwError : ERROR_GEN_FAILURE;
    CloseHandle(pi.hThread);
    if (pInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pInfo->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    return 0;
}

// 0 when the user agrees, ERROR_CANCELLED when not, as ORVEX_CONSENT tells.
DWORD Answer() {
    wchar_t szAnswer[200] = L"";
    DWORD cch = GetEnvironmentVariableW(L"ORVEX_CONSENT", szAnswer, 190);
    if (cch >= 190) return ERROR_CANCELLED;
    if (lstrcmpiW(szAnswer, L"refuse") == 0) return ERROR_CANCELLED;
    if (cch <= 5 || wcsncmp(szAnswer, L"wait:", 5) != 0) return 0;
    const wchar_t* pszAgreed = szAnswer + 5;
    wchar_t szAsked[200];
    lstrcpyW(szAsked, pszAgreed);
    lstrcatW(szAsked, L".asked");
    HANDLE hAsked = OpenEventW(EVENT_MODIFY_STATE, FALSE, szAsked);
    HANDLE hAgreed = OpenEventW(SYNCHRONIZE, FALSE, pszAgreed);
    if (hAsked) SetEvent(hAsked);
    bool bAgreed = hAgreed && WaitForSingleObject(hAgreed, 60000) == WAIT_OBJECT_0;
    if (hAsked) CloseHandle(hAsked);
    if (hAgreed) CloseHandle(hAgreed);
    return bAgreed ? 0 : ERROR_CANCELLED;
}

BOOL WINAPI ConsentShellExecuteExW(SHELLEXECUTEINFOW* pInfo) {
    if (!pInfo || !pInfo->lpVerb || lstrcmpiW(pInfo->lpVerb, L"runas") != 0) return g_real(pInfo);
    DWORD dwError = Answer();
    if (!dwError) dwError = StartElevated(pInfo);
    // Above 32 is success, as the shell answers.
    pInfo->hInstApp = reinterpret_cast<HINSTANCE>(dwError ? SE_ERR_ACCESSDENIED : 33);
    SetLastError(dwError);
    return dwError == 0;
}

bool Point(ULONG_PTR* pSlot, const void* pTo);

// Points the main module's import of shell32!ShellExecuteExW at the stand-in.
void TakeOverRunas() {
    BYTE* pBase = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* pDos = reinterpret_cast<IMAGE_DOS_HEADER*>(pBase);
    auto* pNt = reinterpret_cast<IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    HMODULE hShell = GetModuleHandleW(L"shell32.dll");
    FARPROC pReal = hShell ? GetProcAddress(hShell, "ShellExecuteExW") : nullptr;
    if (!pReal) return;
    g_real = reinterpret_cast<ShellExecuteExWFn>(reinterpret_cast<void*>(pReal));
    for (auto* pDesc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress); pDesc->Name; pDesc++) {
        if (lstrcmpiA(reinterpret_cast<const char*>(pBase + pDesc->Name), "shell32.dll") != 0) continue;
        for (auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->FirstThunk); pSlot->u1.Function; pSlot++) {
            if (pSlot->u1.Function != reinterpret_cast<ULONG_PTR>(pReal)) continue;
            if (Point(reinterpret_cast<ULONG_PTR*>(&pSlot->u1.Function), reinterpret_cast<const void*>(&ConsentShellExecuteExW)))
                g_slot = reinterpret_cast<ULONG_PTR*>(&pSlot->u1.Function);
            return;
        }
    }
}

bool Point(ULONG_PTR* pSlot, const void* pTo) {
    DWORD dwOld;
    if (!VirtualProtect(pSlot, sizeof *pSlot, PAGE_READWRITE, &dwOld)) return false;
    *pSlot = reinterpret_cast<ULONG_PTR>(pTo);
    VirtualProtect(pSlot, sizeof *pSlot, dwOld, &dwOld);
    return true;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID pReserved) {
    if (reason == DLL_PROCESS_ATTACH) TakeOverRunas();
    // Null: FreeLibrary, and the process goes on without this code.
    if (reason == DLL_PROCESS_DETACH && !pReserved && g_slot)
        Point(g_slot, reinterpret_cast<const void*>(g_real));
    return TRUE;
}

// The hook itself only passes every message on: being loaded is all that it is for.
extern "C" __declspec(dllexport) LRESULT CALLBACK ConsentProc(int code, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
