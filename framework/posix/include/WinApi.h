// The slice of the Windows API that the program's code calls, for the native build.
// Registry, shell, processes and the command line are stand-ins that tests
// control through StandIns.h; the declarations follow the Windows signatures.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef unsigned char BYTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef struct HKEY__* HKEY;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef void* HANDLE;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define KEY_QUERY_VALUE 0x0001u
#define KEY_READ 0x20019u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u

#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NO_TOKEN 1008L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_MORE_DATA 234L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_CANCELLED 1223L
#define ERROR_NOT_FOUND 1168L
#define STILL_ACTIVE 259u

#define SW_SHOWNORMAL 1
#define MB_OK 0x0u
#define MB_YESNO 0x4u
#define MB_ICONQUESTION 0x20u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONINFORMATION 0x40u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

struct STARTUPINFOA {
    DWORD cb;
    char* lpReserved;
    char* lpDesktop;
    char* lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

char* GetCommandLineA();
LONG RegOpenKeyExA(HKEY hKey, const char* pszSubKey, DWORD dwOptions, DWORD samDesired, HKEY* phkResult);
LONG RegQueryValueA(HKEY hKey, const char* pszSubKey, char* pszData, LONG* pcbData);
LONG RegQueryValueExA(HKEY hKey, const char* pszValueName, DWORD* pdwReserved, DWORD* pdwType,
                      BYTE* pbData, DWORD* pcbData);
LONG RegCloseKey(HKEY hKey);
HANDLE GetCurrentProcess();
BOOL IsWow64Process(HANDLE hProcess, BOOL* pbWow64);
// From the process's environment, as Windows expands: %NAME% of a variable that is not set stays.
DWORD ExpandEnvironmentStringsA(const char* pszSource, char* pszDest, DWORD nSize);
HINSTANCE FindExecutableA(const char* pszFile, const char* pszDirectory, char* pszResult);
BOOL CreateProcessA(const char* pszApplicationName, char* pszCommandLine, void* pProcessAttributes,
                    void* pThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, void* pEnvironment,
                    const char* pszCurrentDirectory, STARTUPINFOA* pStartupInfo,
                    PROCESS_INFORMATION* pProcessInformation);
BOOL CloseHandle(HANDLE h);
int lstrlenA(const char* psz);
char* lstrcpyA(char* pszDest, const char* pszSrc);
char* lstrcatA(char* pszDest, const char* pszSrc);
void PostQuitMessage(int nExitCode);
DWORD GetTickCount();
