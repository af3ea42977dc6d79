#include "UserRights.h"

#include <aclapi.h>

#include "RunAs.h"
#include "WidePath.h"

// The descriptor is read through a handle to the entry itself (a reparse point not followed),
// opened with the run's own token, and AccessCheck answers for the user's token, which the
// thread holds while it acts as that user.

namespace {
struct RightMask {
    UINT nRight;
    DWORD dwMask;
};
const RightMask kMasks[] = {
    {kRightWrite, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA},
    {kRightChangeAccess, WRITE_DAC | WRITE_OWNER},
    {kRightDelete, DELETE},
    {kRightAddEntries, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY},
    {kRightDeleteChild, FILE_DELETE_CHILD},
};

UserRights Unknown(DWORD dwError) { return {FALSE, 0, dwError ? dwError : ERROR_ACCESS_DENIED}; }

// The user's token, as an impersonation token that AccessCheck takes; null when none is held.
HANDLE UserToken() {
    HANDLE hToken = nullptr;
    // As the process itself: the user's token may not be allowed to open itself. A thread that
    // acts as the user already keeps doing so.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hToken)) return hToken;
    if (!ActAsUser()) return nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hToken)) hToken = nullptr;
    ActAsSelf();
    return hToken;
}

UserRights Check(PSECURITY_DESCRIPTOR pSd, HANDLE hToken, UINT nAsked) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    BYTE abPrivileges[256];
    DWORD cbPrivileges = sizeof abPrivileges;
    DWORD dwGranted = 0;
    BOOL bStatus = FALSE;
    if (!AccessCheck(pSd, hToken, MAXIMUM_ALLOWED, &mapping, reinterpret_cast<PPRIVILEGE_SET>(abPrivileges),
                     &cbPrivileges, &dwGranted, &bStatus))
        return Unknown(GetLastError());
    UserRights r = {TRUE, 0, 0};
    for (const RightMask& m : kMasks)
        if ((nAsked & m.nRight) && bStatus && (dwGranted & m.dwMask)) r.nGranted |= m.nRight;
    return r;
}
}  // namespace

UserRights RightsOfUser(const char* pszPath, UINT nAsked, BOOL bItself) {
    HANDLE hToken = UserToken();
    if (!hToken) return Unknown(ERROR_NO_TOKEN);
    WidePath path(pszPath);
    HANDLE h = path.Get() ? CreateFileW(path.Get(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (bItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                        nullptr)
                          : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();
        CloseHandle(hToken);
        return Unknown(dwError);
    }
    PSECURITY_DESCRIPTOR pSd = nullptr;
    DWORD dwError = GetSecurityInfo(h, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &pSd);
    CloseHandle(h);
    UserRights r = dwError ? Unknown(dwError) : Check(pSd, hToken, nAsked);
    if (pSd) LocalFree(pSd);
    CloseHandle(hToken);
    return r;
}
