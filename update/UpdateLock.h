// One update at a time on a staging folder and on an installation, on the whole machine: each
// is marked by a named object of the global namespace that stands for the folder's identity,
// not for its spelling, while a run updates.
#pragma once
#include "CString.h"

class CUpdateLock {
public:
    CUpdateLock();
    ~CUpdateLock();
    CUpdateLock(const CUpdateLock&) = delete;
    CUpdateLock& operator=(const CUpdateLock&) = delete;

    // Takes both folders for this run, or keeps them when it has them; FALSE, with the log
    // naming the folder, when another run has either of them (also one of another user, whose
    // object this run may not open) or when no object could be made for it. The staging folder
    // goes by strStagingKey, the identity of the attempt's open handle (FolderKey of a CFolder):
    // a staging folder whose key has changed since the last claim is let go and taken afresh.
    BOOL Claim(const char* pszStagingFolder, const CString& strStagingKey, const char* pszInstallPath);
    // Takes the installation alone, as Claim does, for the work that comes before the staging
    // folder is looked at; the Claim that follows it takes the installation by the same lookup.
    BOOL ClaimInstallation(const char* pszInstallPath);
    // Hands them over, as to a relaunch that does this run's update, and takes them back.
    void Release();
    BOOL Reclaim();

private:
    BOOL ClaimOne(int i, const char* pszFolder, const CString& strKey);

    CString m_strStaging;
    CString m_strInstall;
    CString m_astrKeys[2];
    HANDLE m_ahMarks[2];
    BOOL m_bInstallJustClaimed;  // by ClaimInstallation, for the Claim of the same attempt
};
