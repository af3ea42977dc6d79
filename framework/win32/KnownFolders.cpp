#include "KnownFolders.h"

#include <shlobj.h>

#include "WidePath.h"

namespace {
// Where each folder comes from, in the order of KnownFolder: the system's known-folder id;
// without one, the environment variable that 64-bit Windows sets for 32-bit programs, to which
// the known folders give the (x86) ones; without either, the temp folder.
struct Source {
    const GUID* pId;
    const wchar_t* pszVariable;
};
const Source kSources[kKnownFolderCount] = {
    {&FOLDERID_Windows, nullptr},
    {&FOLDERID_System, nullptr},
    {&FOLDERID_SystemX86, nullptr},
    {&FOLDERID_ProgramFiles, nullptr},
    {&FOLDERID_ProgramFilesX86, nullptr},
    {nullptr, L"ProgramW6432"},
    {&FOLDERID_ProgramFilesCommon, nullptr},
    {&FOLDERID_ProgramFilesCommonX86, nullptr},
    {nullptr, L"CommonProgramW6432"},
    {&FOLDERID_ProgramData, nullptr},
    {&FOLDERID_UserProfiles, nullptr},
    {&FOLDERID_Profile, nullptr},
    {&FOLDERID_Desktop, nullptr},
    {&FOLDERID_Documents, nullptr},
    {&FOLDERID_Downloads, nullptr},
    {&FOLDERID_Music, nullptr},
    {&FOLDERID_Pictures, nullptr},
    {&FOLDERID_Videos, nullptr},
    {&FOLDERID_RoamingAppData, nullptr},
    {&FOLDERID_LocalAppData, nullptr},
    {nullptr, nullptr},
};

// The text in the code page; empty when the code page cannot hold it or it is too long.
CString Narrow(const wchar_t* psz) {
    char sz[3 * MAX_PATH];
    return psz && NarrowInto(psz, -1, sz, sizeof sz) > 0 ? CString(sz) : CString();
}
}  // namespace

CString KnownFolderPath(int nFolder) {
    if (nFolder < 0 || nFolder >= kKnownFolderCount) return CString();
    const Source& source = kSources[nFolder];
    if (source.pId) {
        PWSTR psz = nullptr;
        // Also a folder that does not exist yet: its name must not be staged either.
        HRESULT hr = SHGetKnownFolderPath(*source.pId, KF_FLAG_DONT_VERIFY, nullptr, &psz);
        CString str = SUCCEEDED(hr) ? Narrow(psz) : CString();
        CoTaskMemFree(psz);
        return str;
    }
    wchar_t sz[MAX_PATH + 1];
    DWORD n = source.pszVariable ? GetEnvironmentVariableW(source.pszVariable, sz, MAX_PATH + 1)
                                 : GetTempPathW(MAX_PATH + 1, sz);
    return n > 0 && n <= MAX_PATH ? Narrow(sz) : CString();
}
