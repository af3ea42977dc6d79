// Where a tree walk stands, kept on the heap, so that a walk's stack use is the same at every
// depth. A walk is one loop: it handles the starting entry (entering it when it is a folder),
// then acts on each step of Next() until kDone: each entry at hand handled the same way, each
// folder left at its kFolderEnd.
#pragma once
#include "CString.h"
#include "FileSystem.h"

struct OpenFolder;

// The path of the entry at hand, its counterpart in a second tree (a copy's target; none for
// a walk over one tree), and the folders entered on the way down from the start, innermost on
// top, each with its listing open until the walk leaves it.
class TreeCursor {
public:
    // At the starting entry, with both paths trimmed. pszOperation names the walk in the log;
    // null for a walk that logs and records nothing (the measure ahead of the copy: the copy
    // tells of the same failures itself).
    TreeCursor(const char* pszOperation, const char* pszPath, const char* pszOther = nullptr);
    ~TreeCursor();  // ends every listing still open
    TreeCursor(const TreeCursor&) = delete;
    TreeCursor& operator=(const TreeCursor&) = delete;

    const CString& Path() const { return m_strPath; }
    const CString& Other() const { return m_strOther; }
    // After kEntry: what the entry at hand is and a file's size, as its folder's listing gave
    // them, for a walk that need not ask the system again.
    EntryKind ListedKind(DWORD64* pcbSize) const;

    // Enters the folder at hand and begins its listing. FALSE, logged, when there is no memory
    // for it: the folder is then neither entered nor listed.
    BOOL Enter();

    enum Step {
        kEntry,      // the next entry of the innermost folder is at hand
        kFailed,     // a name or the listing failed, and is logged; nothing new is at hand
        kFolderEnd,  // the innermost folder's listing is over: it is at hand again, still open
        kDone,       // no folder is open: the walk is over
    };
    // Moves on in the innermost open folder; "." and ".." are passed over.
    Step Next();
    // Leaves the innermost folder after its kFolderEnd, and ends its listing.
    void Leave();

private:
    const char* m_pszOperation;
    CString m_strPath;
    CString m_strOther;
    BOOL m_bTwoTrees;
    OpenFolder* m_pTop;
};
