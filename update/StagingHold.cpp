#include "StagingHold.h"

#include <new>

#include "FileSystem.h"
#include "FolderKey.h"
#include "Memory.h"
#include "TreeCursor.h"
#include "UserSide.h"
#include "Workers.h"

struct CStagingHold::KeptFile {
    KeptFile* pNext;
    CFolder file;
};

CStagingHold::CStagingHold() : m_pKept(nullptr), m_ePlace(kPlaceUnknown) {}

CStagingHold::~CStagingHold() { LetGoOfKept(FALSE); }

BOOL CStagingHold::KeepFile(CFolder& file) {
    void* pMemory = TryAllocate(sizeof(KeptFile));
    if (!pMemory) {
        file.Close();
        return FALSE;
    }
    KeptFile* p = new (pMemory) KeptFile{m_pKept, {}};
    p->file.Swap(file);
    m_pKept = p;
    return TRUE;
}

// All at once on the workers, each through its own handle; one by one where there is no memory
// for their list.
void CStagingHold::DeleteKeptFiles() {
    DWORD n = 0;
    for (KeptFile* p = m_pKept; p; p = p->pNext) n++;
    KeptFile** ap = static_cast<KeptFile**>(TryAllocate(n * sizeof(KeptFile*) + 1));
    if (ap) {
        n = 0;
        for (KeptFile* p = m_pKept; p; p = p->pNext) ap[n++] = p;
        ForEachOnWorkers(n, [ap](DWORD i) {
            ap[i]->file.Delete();  // where it fails, the walk meets it
            ap[i]->file.Close();
        });
        FreeAllocation(ap);
    }
    LetGoOfKept(!ap);
}

void CStagingHold::LetGoOfKept(BOOL bDelete) {
    while (m_pKept) {
        KeptFile* p = m_pKept;
        m_pKept = p->pNext;
        if (bDelete) p->file.Delete();  // else, or where it fails, the walk meets it
        p->~KeptFile();
        FreeAllocation(p);
    }
}

BOOL CStagingHold::Open(const char* pszPath, const char* pszFinalPath, UINT nFlags) {
    Close();
    // The copy's own start, with its log lines: a folder missing, refused, or elsewhere.
    TreeCursor at("copy", pszPath, nullptr, TreeCursor::kUserSide);
    if (at.Start(pszFinalPath, nFlags) == kEntryMissing) return FALSE;
    return Take(at.Entry());
}

BOOL CStagingHold::Take(CFolder& folder) {
    Close();
    m_folder.Swap(folder);
    // The staging side is the user's: an elevated relaunch asks of it as its user.
    CUserSide user;
    m_strKey = FolderKey(m_folder);
    return m_folder.IsOpen();
}

void CStagingHold::Locate() {
    CUserSide user;
    m_strChain = FolderChainKeys(m_folder, &m_strKey);
}

void CStagingHold::Close() {
    LetGoOfKept(FALSE);
    m_folder.Close();
    m_strKey.Empty();
    m_strChain.Empty();
    m_ePlace = kPlaceUnknown;
}

BOOL CStagingHold::IsVolumeRoot() const { return KeyListLength(m_strChain) == 1; }

BOOL CStagingHold::IsIn(const CString& strKeys) const { return KeyListHolds(strKeys, m_strKey); }

StagingPlace CStagingHold::Judge(const char* pszInstall) {
    m_ePlace = kPlaceUnknown;
    // The installation, or the folder that it will be made in, opened once with the run's own
    // rights; its chain is asked of that handle.
    CFolder install;
    CString strPath = CanonicalPath(pszInstall);
    BOOL bExists = TRUE;
    while (!strPath.IsEmpty() && !install.OpenFolder(strPath)) {
        strPath = ParentFolderOf(strPath);
        bExists = FALSE;
    }
    Locate();  // where the held folder is now: it may have moved since its open
    if (!install.IsOpen() || m_strKey.IsEmpty()) return m_ePlace;
    CString strInstallChain = FolderChainKeys(install);
    if (m_strChain.IsEmpty() || strInstallChain.IsEmpty()) return m_ePlace;
    if (IsIn(strInstallChain)) m_ePlace = kPlaceHolds;
    else if (bExists && KeyListHolds(m_strChain, FolderKey(install))) m_ePlace = kPlaceInside;
    else m_ePlace = kPlaceApart;
    return m_ePlace;
}
