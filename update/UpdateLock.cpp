#include "UpdateLock.h"

#include <cstring>

#include "FolderKey.h"
#include "Log.h"
#include "RunAs.h"

CUpdateLock::CUpdateLock() : m_ahMarks{nullptr, nullptr}, m_bInstallJustClaimed(FALSE) {}

CUpdateLock::~CUpdateLock() { Release(); }

namespace {
// Whether the object's name is taken: held, or made by another account (access denied).
bool Taken(const CString& strName, DWORD dwError) { return !dwError || IsAccessDenied(dwError) || MarkHeld(strName); }

// The machine's object for the folder, so that users of other sessions (Fast User Switching,
// Remote Desktop) are kept out too. Where no global object can be made for this process and
// none is there, the session's own stands in, so that at least this session's runs are kept
// out. Null when another run has the folder, or when neither could be made.
HANDLE ClaimFolder(const CString& strKey, const char* pszFolder) {
    CString strGlobal = "Global\\ORVEX-update-" + strKey;
    DWORD dwError = 0;
    HANDLE h = ClaimMark(strGlobal, &dwError);
    if (!h && !Taken(strGlobal, dwError)) {
        LogFailure("machine-wide update lock", pszFolder, dwError);
        CString strLocal = "Local\\ORVEX-update-" + strKey;
        h = ClaimMark(strLocal, &dwError);
        if (h) LogLine("updates of %s from other sessions are not kept out", pszFolder);
        if (!h && !Taken(strLocal, dwError)) {
            LogFailure("update lock", pszFolder, dwError);
            return nullptr;
        }
    }
    if (!h) LogLine("another update is running on %s", pszFolder);
    return h;
}
}  // namespace

BOOL CUpdateLock::ClaimOne(int i, const char* pszFolder, const CString& strKey) {
    if (m_ahMarks[i] && strcmp(strKey, m_astrKeys[i]) == 0) return TRUE;
    if (m_ahMarks[i]) ReleaseMark(m_ahMarks[i]);
    m_ahMarks[i] = nullptr;
    // A folder that no call can identify is refused by the attempt's own checks, and so is an
    // installation that is the staging folder.
    m_astrKeys[i] = strKey;
    if (strKey.IsEmpty() || strcmp(strKey, m_astrKeys[1 - i]) == 0) return TRUE;
    m_ahMarks[i] = ClaimFolder(strKey, pszFolder);
    return m_ahMarks[i] != nullptr;
}

BOOL CUpdateLock::Claim(const char* pszStagingFolder, const CString& strStagingKey, const char* pszInstallPath) {
    m_strStaging = pszStagingFolder;
    m_strInstall = pszInstallPath;
    BOOL bJust = m_bInstallJustClaimed;
    m_bInstallJustClaimed = FALSE;
    if (!ClaimOne(0, pszStagingFolder, strStagingKey)) return FALSE;
    // The installation is the run's own side, looked up by its path (moments ago, where the
    // attempt began with it: each lookup asks the volume).
    return ClaimOne(1, pszInstallPath, bJust ? CString(m_astrKeys[1]) : FolderKey(pszInstallPath));
}

BOOL CUpdateLock::ClaimInstallation(const char* pszInstallPath) {
    m_strInstall = pszInstallPath;
    m_bInstallJustClaimed = ClaimOne(1, pszInstallPath, FolderKey(pszInstallPath));
    return m_bInstallJustClaimed;
}

void CUpdateLock::Release() {
    m_bInstallJustClaimed = FALSE;
    for (HANDLE& h : m_ahMarks) {
        if (h) ReleaseMark(h);
        h = nullptr;
    }
}

BOOL CUpdateLock::Reclaim() { return Claim(CString(m_strStaging), CString(m_astrKeys[0]), CString(m_strInstall)); }
