// What a test program tells of its own token and parent, as an elevated relaunch would see them.
#pragma once
#include <windows.h>
#include <winternl.h>

// TokenElevationType of a token (1 default, 2 full, 3 limited); 0 when it cannot be read.
inline int ElevationType(HANDLE hToken) {
    TOKEN_ELEVATION_TYPE eType = TOKEN_ELEVATION_TYPE(0);
    DWORD cb;
    return GetTokenInformation(hToken, TokenElevationType, &eType, sizeof eType, &cb) ? (int)eType : 0;
}

// The process that the system names as this one's parent; 0 when it cannot tell.
inline DWORD ParentId() {
    using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0) return 0;
    return (DWORD)info.InheritedFromUniqueProcessId;
}

// The elevation types of this process's token and of the token linked to it (0: none).
struct OwnTokenTypes {
    int type = 0;
    int linked = 0;
};
inline OwnTokenTypes OwnTokens() {
    OwnTokenTypes t;
    HANDLE hToken;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return t;
    t.type = ElevationType(hToken);
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb;
    if (GetTokenInformation(hToken, TokenLinkedToken, &linked, sizeof linked, &cb)) {
        t.linked = ElevationType(linked.LinkedToken);
        CloseHandle(linked.LinkedToken);
    }
    CloseHandle(hToken);
    return t;
}
