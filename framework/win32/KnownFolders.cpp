#include "KnownFolders.h"

#include <shlobj.h>

#include "SystemVariables.h"
#include "WidePath.h"

namespace {
// The system's id of each folder up to kFolderProgramFiles64, in the order of KnownFolder.
const GUID* const kIds[kFolderProgramFiles64] = {
    &FOLDERID_Windows,
    &FOLDERID_System,
    &FOLDERID_SystemX86,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesCommon,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_ProgramData,
    &FOLDERID_UserProfiles,
    &FOLDERID_Profile,
    &FOLDERID_Desktop,
    &FOLDERID_Documents,
    &FOLDERID_Downloads,
    &FOLDERID_Music,
    &FOLDERID_Pictures,
    &FOLDERID_Videos,
    &FOLDERID_RoamingAppData,
    &FOLDERID_LocalAppData,
};
}  // namespace

CString KnownFolderPath(int nFolder) {
    PWSTR pszKnown = nullptr;  // the system's, freed here
    wchar_t sz[MAX_PATH + 1];
    const wchar_t* psz = nullptr;
    if ((unsigned)nFolder < (unsigned)kFolderProgramFiles64) {
        // Also a folder that does not exist yet: its name must not be staged either.
        if (SUCCEEDED(SHGetKnownFolderPath(*kIds[nFolder], KF_FLAG_DONT_VERIFY, nullptr, &pszKnown))) psz = pszKnown;
    } else if (nFolder < kKnownFolderCount) {
        // 64-bit Windows's own Program Files: from the values that the system sets ProgramW6432
        // and CommonProgramW6432 from, else from those variables.
        if (nFolder != kFolderTemp) {
            CString strNative = NativeProgramFolder(nFolder == kFolderProgramFiles64 ? kNativeProgramFiles : kNativeCommonFiles);
            if (!strNative.IsEmpty()) return strNative;
        }
        DWORD n = nFolder == kFolderTemp               ? GetTempPathW(MAX_PATH + 1, sz)
                  : nFolder == kFolderProgramFiles64 ? GetEnvironmentVariableW(L"ProgramW6432", sz, MAX_PATH + 1)
                                                     : GetEnvironmentVariableW(L"CommonProgramW6432", sz, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) psz = sz;
    }
    // In the code page; empty when the code page cannot hold it.
    char szNarrow[3 * MAX_PATH];
    CString str = psz && NarrowInto(psz, -1, szNarrow, sizeof szNarrow) > 0 ? CString(szNarrow) : CString();
    CoTaskMemFree(pszKnown);
    return str;
}
