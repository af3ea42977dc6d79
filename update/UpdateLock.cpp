#include "UpdateLock.h"

#include <cstring>

#include "FolderKey.h"
#include "Log.h"
#include "RunAs.h"
#include "UserSide.h"

CUpdateLock::CUpdateLock() : m_ahMarks{nullptr, nullptr} {}

CUpdateLock::~CUpdateLock() { Release(); }

BOOL CUpdateLock::ClaimOne(int i, const char* pszFolder) {
    if (m_ahMarks[i]) return TRUE;
    CString strKey;
    {
        // The staging folder is the user's side: an elevated relaunch asks of it as its user.
        CUserSide side(i == 0);
        strKey = FolderKey(pszFolder);
    }
    // A folder that no call can identify is refused by the attempt's own checks, and so is an
    // installation that is the staging folder.
    m_astrKeys[i] = strKey;
    if (strKey.IsEmpty() || (i == 1 && strcmp(strKey, m_astrKeys[0]) == 0)) return TRUE;
    CString strName = "Local\\ORVEX-update-" + strKey;
    m_ahMarks[i] = ClaimMark(strName);
    if (!m_ahMarks[i]) LogLine("another update is running on %s", pszFolder);
    return m_ahMarks[i] != nullptr;
}

BOOL CUpdateLock::Claim(const char* pszStagingFolder, const char* pszInstallPath) {
    m_strStaging = pszStagingFolder;
    m_strInstall = pszInstallPath;
    return ClaimOne(0, pszStagingFolder) && ClaimOne(1, pszInstallPath);
}

void CUpdateLock::Release() {
    for (HANDLE& h : m_ahMarks) {
        if (h) ReleaseMark(h);
        h = nullptr;
    }
}

BOOL CUpdateLock::Reclaim() { return Claim(CString(m_strStaging), CString(m_strInstall)); }
