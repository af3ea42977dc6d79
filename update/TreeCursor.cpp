#include "TreeCursor.h"

#include <new>

#include "Elevation.h"
#include "Log.h"
#include "Memory.h"
#include "TreeWalk.h"
#include "UserSide.h"

// One folder that a walk has entered: the lengths of the two paths there, its handle with its
// listing, and the entry of it that is at hand.
struct OpenFolder {
    OpenFolder* pOuter;
    int nPath;
    int nOther;
    CFolder folder;
    CFolder::Entry entry;
    BOOL bEnded;  // the listing is over, and its failure, if any, is logged
};

namespace {
// An entry name that holds a separator would lead somewhere else once joined to its folder
// ("..\x" is a legal file name on POSIX); no such name exists on Windows.
bool HoldsSeparator(const char* pszName) { return FindPathSeparator(pszName) != nullptr; }
}  // namespace

TreeCursor::TreeCursor(const char* pszOperation, const char* pszPath, const char* pszOther, UINT nFlags)
    : m_pszOperation(pszOperation), m_strPath(pszPath), m_strOther(pszOther), m_bTwoTrees(pszOther != nullptr),
      m_nFlags(nFlags & ~(UINT)kUserSide), m_bUserSide((nFlags & kUserSide) != 0), m_pTop(nullptr) {
    TrimTrailingSeparator(m_strPath);
    TrimTrailingSeparator(m_strOther);
}

TreeCursor::~TreeCursor() {
    while (m_pTop) Leave();
}

// A failure of the walk's own, to the log and the elevation decision; a refusal when no
// system call reported it (dwError 0).
void TreeCursor::Log(const char* pszWhat, const char* pszPath, DWORD dwError) {
    if (!m_pszOperation) return;
    if (dwError) RecordFailedEntry(pszWhat, pszPath, dwError, nullptr, m_bUserSide);
    else LogRefusal(m_pszOperation, pszPath, pszWhat);
}

EntryKind TreeCursor::Start(const char* pszFinalPath, UINT nFlags) {
    BOOL bOpen;
    {
        CUserSide side(m_bUserSide);
        bOpen = m_entry.OpenPath(m_strPath, m_nFlags | nFlags);
    }
    if (!bOpen) {
        DWORD dwError = LastSystemError();
        const char* pszWhy = m_entry.RefusedWhy();
        Log(pszWhy ? pszWhy : "examine", m_strPath, pszWhy ? 0 : dwError);
        return kEntryMissing;
    }
    // The folder that the waiting run named, by what its handle is now: any link on the way
    // there, made before or after the name was given, leads elsewhere.
    if (pszFinalPath) {
        CString strFinal = m_entry.FinalPath();
        if (strFinal.IsEmpty() || !PathTextsEqual(strFinal, pszFinalPath)) {
            if (m_pszOperation)
                LogRefusal(m_pszOperation, m_strPath, CString("its final path is ") + (strFinal.IsEmpty() ? "unknown" : (const char*)strFinal));
            m_entry.Close();
            return kEntryMissing;
        }
    }
    return m_entry.IsFolder() ? kEntryFolder : kEntryFile;
}

BOOL TreeCursor::OpenEntry(UINT nFlags) {
    CUserSide side(m_bUserSide);
    return m_entry.OpenChild(m_pTop->folder, m_pTop->entry, nFlags | m_nFlags);
}

BOOL TreeCursor::Enter() {
    // Not the framework's allocation, which ends the process: a walk that runs out of memory
    // is a failed walk.
    void* pMemory = TryAllocate(sizeof(OpenFolder));
    if (!pMemory) {
        Log("not enough memory", m_strPath, 0);
        return FALSE;
    }
    OpenFolder* p = new (pMemory) OpenFolder;
    p->pOuter = m_pTop;
    p->nPath = m_strPath.GetLength();
    p->nOther = m_strOther.GetLength();
    p->bEnded = FALSE;
    BOOL bOpen = TRUE;
    if (m_pTop) {
        CUserSide side(m_bUserSide);
        bOpen = p->folder.OpenChild(m_pTop->folder, m_pTop->entry, m_nFlags);
    } else {
        p->folder.Swap(m_entry);  // the start, opened already
    }
    if (!bOpen) {
        // A folder that cannot be opened to be listed is a listing that could not start.
        DWORD dwError = LastSystemError();
        const char* pszWhy = p->folder.RefusedWhy();
        Log(pszWhy ? pszWhy : "list", m_strPath, pszWhy ? 0 : dwError);
        p->~OpenFolder();
        FreeAllocation(p);
        return FALSE;
    }
    m_pTop = p;
    return TRUE;
}

TreeCursor::Step TreeCursor::Next() {
    OpenFolder* p = m_pTop;
    if (!p) return kDone;
    m_strPath.Truncate(p->nPath);
    m_strOther.Truncate(p->nOther);
    if (p->bEnded) return kFolderEnd;
    if (p->folder.Next(&p->entry)) {
        const char* pszName = p->entry.szName;
        if (!*pszName) {
            Log("a name that the code page cannot hold", m_strPath, 0);
            return kFailed;
        }
        if (HoldsSeparator(pszName)) {
            Log("the name holds a separator", m_strPath + "\\" + pszName, 0);
            return kFailed;
        }
        m_strPath += "\\";
        m_strPath += pszName;
        if (m_bTwoTrees) {
            m_strOther += "\\";
            m_strOther += pszName;
        }
        return kEntry;
    }
    // A listing that could not start or stopped early is told once, as a failed entry of its
    // folder: what it did not list was not walked.
    p->bEnded = TRUE;
    DWORD dwError = p->folder.ListingError();
    if (dwError) {
        Log("list", m_strPath, dwError);
        return kFailed;
    }
    return kFolderEnd;
}

EntryKind TreeCursor::ListedKind(DWORD64* pcbSize) const {
    *pcbSize = m_pTop->entry.cbSize;
    return m_pTop->entry.kind;
}

CFolder& TreeCursor::Folder() { return m_pTop->folder; }

void TreeCursor::Leave() {
    OpenFolder* p = m_pTop;
    if (!p) return;
    m_pTop = p->pOuter;
    p->~OpenFolder();
    FreeAllocation(p);
}
