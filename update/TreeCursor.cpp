#include "TreeCursor.h"

#include <new>

#include "CFileFind.h"
#include "Elevation.h"
#include "Log.h"
#include "Memory.h"
#include "TreeWalk.h"

// One folder that a walk has entered: the lengths of the two paths there, and its listing.
struct OpenFolder {
    OpenFolder* pOuter;
    int nPath;
    int nOther;
    CFileFind find;
    BOOL bFetched;  // an entry is fetched and waits
    BOOL bEndTold;  // the listing's failure, if any, is logged
};

namespace {
// An entry name that holds a separator would lead somewhere else once joined to its folder
// ("..\x" is a legal file name on POSIX); no such name exists on Windows.
bool HoldsSeparator(const CString& strName) { return FindPathSeparator(strName) != nullptr; }
}  // namespace

TreeCursor::TreeCursor(const char* pszOperation, const char* pszPath, const char* pszOther)
    : m_pszOperation(pszOperation), m_strPath(pszPath), m_strOther(pszOther), m_bTwoTrees(pszOther != nullptr),
      m_pTop(nullptr) {
    TrimTrailingSeparator(m_strPath);
    TrimTrailingSeparator(m_strOther);
}

TreeCursor::~TreeCursor() {
    while (m_pTop) Leave();
}

BOOL TreeCursor::Enter() {
    // Not the framework's allocation, which ends the process: a walk that runs out of memory
    // is a failed walk.
    void* pMemory = TryAllocate(sizeof(OpenFolder));
    if (!pMemory) {
        if (m_pszOperation) LogRefusal(m_pszOperation, m_strPath, "not enough memory");
        return FALSE;
    }
    OpenFolder* p = new (pMemory) OpenFolder;
    p->pOuter = m_pTop;
    p->nPath = m_strPath.GetLength();
    p->nOther = m_strOther.GetLength();
    p->bEndTold = FALSE;
    p->bFetched = p->find.FindFile(m_strPath + "\\*", 0);
    m_pTop = p;
    return TRUE;
}

TreeCursor::Step TreeCursor::Next() {
    OpenFolder* p = m_pTop;
    if (!p) return kDone;
    m_strPath.Truncate(p->nPath);
    m_strOther.Truncate(p->nOther);
    while (p->bFetched) {
        p->bFetched = p->find.FindNextFileA();  // makes the fetched entry current; the last one is still taken
        if (p->find.IsDots()) continue;
        CString strName = p->find.GetFileName();
        if (strName.IsEmpty()) {
            if (m_pszOperation) LogRefusal(m_pszOperation, m_strPath, "a name that the code page cannot hold");
            return kFailed;
        }
        if (HoldsSeparator(strName)) {
            if (m_pszOperation) LogRefusal(m_pszOperation, m_strPath + "\\" + strName, "the name holds a separator");
            return kFailed;
        }
        m_strPath += "\\";
        m_strPath += strName;
        if (m_bTwoTrees) {
            m_strOther += "\\";
            m_strOther += strName;
        }
        return kEntry;
    }
    // A listing that could not start or stopped early is told once, as a failed entry of its
    // folder: what it did not list was not walked.
    if (!p->bEndTold) {
        p->bEndTold = TRUE;
        DWORD dwError = p->find.GetListingError();
        if (dwError) {
            if (m_pszOperation) RecordFailedEntry("list", m_strPath, dwError);
            return kFailed;
        }
    }
    return kFolderEnd;
}

EntryKind TreeCursor::ListedKind(DWORD64* pcbSize) const { return m_pTop->find.GetKind(pcbSize); }

void TreeCursor::Leave() {
    OpenFolder* p = m_pTop;
    if (!p) return;
    m_pTop = p->pOuter;
    p->~OpenFolder();
    FreeAllocation(p);
}
