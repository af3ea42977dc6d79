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

// A file listed ahead, and its handle when it could be opened then.
struct AheadFile {
    CFolder::Entry entry;
    CFolder file;
};

namespace {
// An entry name that holds a separator would lead somewhere else once joined to its folder
// ("..\x" is a legal file name on POSIX); no such name exists on Windows.
bool HoldsSeparator(const char* pszName) { return FindPathSeparator(pszName) != nullptr; }

// How many files are opened ahead at most: a change of token for every 32 files, and no more
// handles held than that.
const int kAhead = 32;
}  // namespace

TreeCursor::TreeCursor(const char* pszOperation, const char* pszPath, const char* pszOther, UINT nFlags)
    : m_pszOperation(pszOperation), m_strPath(pszPath), m_strOther(pszOther), m_bTwoTrees(pszOther != nullptr),
      m_nFlags(nFlags & ~(UINT)kUserSide), m_bUserSide((nFlags & kUserSide) != 0), m_pTop(nullptr),
      m_pAhead(nullptr), m_nAhead(0), m_nFirst(0), m_nAtHand(-1), m_nAheadFlags(0), m_bListingEnded(FALSE) {
    TrimTrailingSeparator(m_strPath);
    TrimTrailingSeparator(m_strOther);
}

TreeCursor::~TreeCursor() {
    while (m_pTop) Leave();
    if (!m_pAhead) return;
    for (int i = 0; i < kAhead; i++) m_pAhead[i].~AheadFile();
    FreeAllocation(m_pAhead);
}

// Closes what was read ahead of the innermost folder.
void TreeCursor::DropAhead() {
    if (m_nAtHand >= 0) m_pAhead[m_nAtHand].file.Close();
    for (int i = 0; i < m_nAhead; i++) m_pAhead[(m_nFirst + i) % kAhead].file.Close();
    m_nAhead = 0;
    m_nAtHand = -1;
    m_bListingEnded = FALSE;
}

// The innermost folder's next entry: one read ahead first, else its listing's next.
BOOL TreeCursor::NextListed(CFolder::Entry* pEntry) {
    if (m_nAtHand >= 0) m_pAhead[m_nAtHand].file.Close();  // not taken
    m_nAtHand = -1;
    if (m_nAhead == 0) return !m_bListingEnded && m_pTop->folder.Next(pEntry);
    m_nAtHand = m_nFirst;
    m_nFirst = (m_nFirst + 1) % kAhead;
    m_nAhead--;
    *pEntry = m_pAhead[m_nAtHand].entry;
    return TRUE;
}

// Opens the listed file at hand with the user's token, and in the same stretch the files that
// the folder lists next, up to its next folder (whose own entries come before the rest). FALSE
// with nothing read ahead when the user's token is not taken.
BOOL TreeCursor::OpenAhead(UINT nFlags) {
    if (!m_pAhead) {
        void* pMemory = TryAllocate(sizeof(AheadFile) * kAhead);
        if (!pMemory) return FALSE;
        m_pAhead = static_cast<AheadFile*>(pMemory);
        for (int i = 0; i < kAhead; i++) new (&m_pAhead[i]) AheadFile;
    }
    if (!ActAsUser()) return FALSE;
    m_nAheadFlags = nFlags;
    m_nFirst = 0;
    BOOL bOpen = m_entry.OpenChild(m_pTop->folder, m_pTop->entry, nFlags);
    DWORD dwError = LastSystemError();
    while (m_nAhead < kAhead) {
        AheadFile& a = m_pAhead[m_nAhead];
        if (!m_pTop->folder.Next(&a.entry)) {
            m_bListingEnded = TRUE;
            break;
        }
        m_nAhead++;
        if (a.entry.kind == kEntryFolder) break;
        // A name that the walk refuses is refused again when it is at hand, and never opened.
        if (a.entry.kind == kEntryFile && a.entry.szName[0] && !HoldsSeparator(a.entry.szName))
            a.file.OpenChild(m_pTop->folder, a.entry, nFlags);
    }
    ActAsSelf();
    if (!bOpen) SetLastSystemError(dwError);
    return bOpen;
}

// A failure of the walk's own, to the log and the elevation decision; a refusal when no
// system call reported it (dwError 0).
void TreeCursor::Log(const char* pszWhat, const char* pszPath, DWORD dwError) {
    if (!m_pszOperation) return;
    if (dwError) RecordFailedEntry(pszWhat, pszPath, dwError, nullptr, m_bUserSide);
    else LogRefusal(m_pszOperation, pszPath, pszWhat);
}

EntryKind TreeCursor::Start(const char* pszFinalPath, UINT nFlags, const CFolder* pHeld) {
    BOOL bOpen;
    {
        CUserSide side(m_bUserSide);
        bOpen = pHeld ? m_entry.OpenAgain(*pHeld, m_nFlags | nFlags) : m_entry.OpenPath(m_strPath, m_nFlags | nFlags);
    }
    if (!bOpen) {
        DWORD dwError = LastSystemError();
        const char* pszWhy = m_entry.RefusedWhy();
        Log(pszWhy ? pszWhy : "examine", m_strPath, pszWhy ? 0 : dwError);
        return kEntryMissing;
    }
    // The folder that the waiting run named, by what its handle is now: any link on the way
    // there, made before or after the name was given, leads elsewhere.
    if (pszFinalPath && !pHeld) {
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
    nFlags |= m_nFlags;
    if (m_nAtHand >= 0 && m_nAheadFlags == nFlags && m_pAhead[m_nAtHand].file.IsOpen()) {
        m_entry.Swap(m_pAhead[m_nAtHand].file);
        m_pAhead[m_nAtHand].file.Close();  // what m_entry held before
        return TRUE;
    }
    // Read ahead where there is nothing read ahead yet; an entry that could not be opened then
    // is opened again now, its error its own.
    if (m_bUserSide && m_nAtHand < 0 && m_nAhead == 0 && !m_bListingEnded && m_pTop->entry.kind == kEntryFile) {
        BOOL bOpen = OpenAhead(nFlags);
        if (bOpen || m_nAhead || m_bListingEnded) return bOpen;
    }
    CUserSide side(m_bUserSide);
    return m_entry.OpenChild(m_pTop->folder, m_pTop->entry, nFlags);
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
    if (NextListed(&p->entry)) {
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
    if (m_pAhead) DropAhead();
    m_pTop = p->pOuter;
    p->~OpenFolder();
    FreeAllocation(p);
}
