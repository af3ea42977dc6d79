// Where a tree walk stands, kept on the heap, so that a walk's stack use is the same at every
// depth. A walk is one loop: it opens the starting entry (entering it when it is a folder),
// then acts on each step of Next() until kDone: each entry at hand handled the same way, each
// folder left at its kFolderEnd. Every entry below the start is reached through its folder's
// open handle (CFolder), never by its path again, so what the walk lists is what it acts on.
#pragma once
#include "CFolder.h"
#include "CString.h"
#include "FileSystem.h"

struct OpenFolder;
struct AheadFile;

// The path of the entry at hand, its counterpart in a second tree (a copy's target; none for
// a walk over one tree), and the folders entered on the way down from the start, innermost on
// top, each held open with its listing until the walk leaves it.
class TreeCursor {
public:
    // At the starting entry, with both paths trimmed. pszOperation names the walk in the log;
    // null for a walk that logs and records nothing (the measure ahead of the copy: the copy
    // tells of the same failures itself). nFlags (CFolder::OpenFlags) apply to every open;
    // CFolder::kDelete lets the walk delete what it opens; kUserSide opens every entry of the
    // walk's tree with the user's rights in an elevated relaunch (CUserSide): a tree that its
    // user may change, read on that user's behalf.
    enum { kUserSide = 0x10000 };
    TreeCursor(const char* pszOperation, const char* pszPath, const char* pszOther = nullptr, UINT nFlags = 0);
    ~TreeCursor();  // closes every folder still open
    TreeCursor(const TreeCursor&) = delete;
    TreeCursor& operator=(const TreeCursor&) = delete;

    const CString& Path() const { return m_strPath; }
    const CString& Other() const { return m_strOther; }

    // Opens the starting entry by its path into Entry(), with the walk's CFolder::OpenFlags
    // and nFlags (see CFolder::OpenPath): its kind (a folder, a file), or kEntryMissing,
    // logged, when it cannot be opened, is refused, or (with pszFinalPath) its handle's final
    // path is not that one.
    // With pHeld, an entry held open already (the attempt's staging folder), it is opened again
    // relative to that handle instead (CFolder::OpenAgain), so its path is not looked up again;
    // its final path was checked when it was opened.
    EntryKind Start(const char* pszFinalPath = nullptr, UINT nFlags = 0, const CFolder* pHeld = nullptr);
    // After kEntry: what the entry at hand is and a file's size, as its folder's listing gave
    // them, for a walk that need not ask the system again.
    EntryKind ListedKind(DWORD64* pcbSize) const;
    // After kEntry: opens the entry at hand into Entry() with these CFolder::OpenFlags (and
    // the walk's own). FALSE when it could not, or was refused, with nothing logged:
    // RefusedWhy() or LastSystemError() tells the walk why.
    BOOL OpenEntry(UINT nFlags);
    CFolder& Entry() { return m_entry; }
    const char* RefusedWhy() const { return m_entry.RefusedWhy(); }

    // Enters the folder at hand (the start, or the listed entry) and begins its listing. FALSE,
    // logged, when it cannot be opened or is refused (see CFolder::OpenChild), or there is no
    // memory for it: the folder is then neither entered nor listed.
    BOOL Enter();

    enum Step {
        kEntry,      // the next entry of the innermost folder is at hand
        kFailed,     // a name or the listing failed, and is logged; nothing new is at hand
        kFolderEnd,  // the innermost folder's listing is over: it is at hand again, still open
        kDone,       // no folder is open: the walk is over
    };
    // Moves on in the innermost open folder.
    Step Next();
    // After kFolderEnd: the innermost folder, held open.
    CFolder& Folder();
    // Leaves the innermost folder after its kFolderEnd, and closes it.
    void Leave();

private:
    void Log(const char* pszWhat, const char* pszPath, DWORD dwError);
    BOOL NextListed(CFolder::Entry* pEntry);
    BOOL OpenAhead(UINT nFlags);
    void DropAhead();

    const char* m_pszOperation;
    CString m_strPath;
    CString m_strOther;
    BOOL m_bTwoTrees;
    UINT m_nFlags;
    BOOL m_bUserSide;
    OpenFolder* m_pTop;
    // On the user's side of a relaunch, the files that the innermost folder lists next, opened
    // in one stretch with the user's token, each change of token costing as much as an open:
    // kAhead slots, the first of them at hand (m_nAtHand, or -1), m_nAhead of them waiting.
    AheadFile* m_pAhead;
    int m_nAhead;
    int m_nFirst;
    int m_nAtHand;
    UINT m_nAheadFlags;
    BOOL m_bListingEnded;  // the innermost listing ended while files were read ahead
    CFolder m_entry;  // the starting entry, or the file at hand
};
