#include "UpdateLock.h"

#include <cstring>

#include "FolderKey.h"
#include "Log.h"
#include "RunAs.h"

CUpdateLock::CUpdateLock() : m_ahMarks{nullptr, nullptr} {}

CUpdateLock::~CUpdateLock() { Release(); }

BOOL CUpdateLock::ClaimOne(int i, const char* pszFolder, const CString& strKey) {
    if (m_ahMarks[i] && strcmp(strKey, m_astrKeys[i]) == 0) return TRUE;
    if (m_ahMarks[i]) ReleaseMark(m_ahMarks[i]);
    m_ahMarks[i] = nullptr;
    // A folder that no call can identify is refused by the attempt's own checks, and so is an
    // installation that is the staging folder.
    m_astrKeys[i] = strKey;
    if (strKey.IsEmpty() || (i == 1 && strcmp(strKey, m_astrKeys[0]) == 0)) return TRUE;
    CString strName = "Local\\ORVEX-update-" + strKey;
    m_ahMarks[i] = ClaimMark(strName);
    if (!m_ahMarks[i]) LogLine("another update is running on %s", pszFolder);
    return m_ahMarks[i] != nullptr;
}

BOOL CUpdateLock::Claim(const char* pszStagingFolder, const CString& strStagingKey, const char* pszInstallPath) {
    m_strStaging = pszStagingFolder;
    m_strInstall = pszInstallPath;
    if (!ClaimOne(0, pszStagingFolder, strStagingKey)) return FALSE;
    // The installation is the run's own side, looked up by its path.
    return ClaimOne(1, pszInstallPath, FolderKey(pszInstallPath));
}

void CUpdateLock::Release() {
    for (HANDLE& h : m_ahMarks) {
        if (h) ReleaseMark(h);
        h = nullptr;
    }
}

BOOL CUpdateLock::Reclaim() { return Claim(CString(m_strStaging), CString(m_astrKeys[0]), CString(m_strInstall)); }
