// A folder held open by its handle, or a file opened through one. Every entry below a folder
// is reached relative to that folder's handle with no link followed, and checked on its own
// handle to be the entry that the folder listed, so a folder swapped for a link between the
// listing and the open is refused rather than walked, and a folder held open stays the same
// folder wherever it is moved.
#pragma once
#include "CString.h"
#include "FileSystem.h"

struct FolderState;

class CFolder {
public:
    // One entry of a folder's listing.
    struct Entry {
        // In the code page; empty when the code page cannot hold the name exactly. One name
        // of up to MAX_PATH - 1 UTF-16 units takes at most three bytes a unit in UTF-8.
        char szName[3 * MAX_PATH];
        EntryKind kind;   // by the listed attributes alone
        DWORD64 cbSize;   // a file's
        DWORD64 nId;      // the file id, as the listing gave it
        DWORD64 nIdHigh;  // the upper half of a 128-bit id; 0 where the listing gave 64 bits
        BOOL bId128;      // the listing gave 128-bit ids
        // The tag of a reparse point that stands for no other name (a deduplicated, compressed
        // or cloud file): ordinary data, opened through its filter. 0 for any other entry; a
        // name surrogate (a link, junction or mount point) is a link kind instead.
        DWORD dwReparseTag;
    };

    // How a child is opened and checked.
    enum OpenFlags {
        kDelete = 1,      // the handle may delete the entry (Delete)
        kChecked = 2,     // a file too is checked to be the listed entry (folders always are)
        kSingleLink = 4,  // a file with more than one link is refused
        kFollowLink = 8,  // a file may be a link, and is opened as what it leads to (not kChecked)
        kRead = 16,       // with kDelete, a file is to be read too (else it may be opened to be deleted alone)
    };

    CFolder();
    ~CFolder();  // closes the handle
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // Opens the entry at pszPath itself, a folder or a file. A link in its last part is
    // refused (FALSE, RefusedWhy() set), as its handle shows it, but with kDelete it is opened
    // as itself, to be deleted, where the platform can do that safely, and with kFollowLink a
    // link to a file is opened as that file. FALSE with the system's error (LastSystemError)
    // when it cannot be opened. A file may be read or deleted, a folder listed.
    BOOL OpenPath(const char* pszPath, UINT nFlags);
    // Opens the entry e of the folder parent, as listed there, relative to parent's handle. A
    // folder is refused (FALSE, RefusedWhy() set) unless its handle shows the listed kind with
    // no reparse point, the listed id, and the name of parent's handle joined to e's name;
    // files are checked alike with kChecked. The system's refusals are FALSE with its error.
    BOOL OpenChild(const CFolder& parent, const Entry& e, UINT nFlags);
    // Makes the folder pszName in the folder parent, relative to parent's handle, and holds it
    // open to be listed and to open its entries. Only where nothing has that name yet: FALSE
    // with the system's error (IsNameTaken) when something does, a link too, which is left as
    // it is and never followed.
    BOOL MakeChild(const CFolder& parent, const char* pszName);
    // Opens the folder at pszPath as the system resolves it, links followed, to be listed and
    // to open its entries: a folder that a walk writes by its path anyway.
    BOOL OpenFolder(const char* pszPath);
    // Opens again the entry that held has open, relative to held's own handle and never by a
    // path: the same folder or file wherever it is now, with a listing of its own, with these
    // OpenFlags (kDelete: to be deleted). FALSE with the system's error, or refused
    // (RefusedWhy) when what it opened is not held's entry (Wine may go by held's first path).
    BOOL OpenAgain(const CFolder& held, UINT nFlags);
    // Opens the file at pszPath as a replacement needs it before it moves the file aside: for
    // writing and deletion, so that a file that another program holds fails as a copy over it
    // would (sharing violation); a read-only file, which no writer may open, and with
    // bRenameOnly a running program's image, for deletion alone. A link is opened as itself.
    // FALSE with the system's error; IsMissing: there is nothing to replace.
    BOOL OpenTarget(const char* pszPath, BOOL bRenameOnly);
    // Opens the file at pszPath itself (a link as itself), as OpenTarget opens a running image,
    // to be deleted once this handle closes: one call where an open and Delete take two. The
    // name may stay until the last handle of anyone's closes. FALSE with the system's error
    // (a read-only file is refused).
    BOOL OpenToDelete(const char* pszPath);
    // FALSE when the system reported a failure on closing (a write that it could not finish).
    BOOL Close();
    // Trades what the two hold: a walk hands an entry that it has opened on to the folder that it enters.
    void Swap(CFolder& other);

    BOOL IsOpen() const { return m_pState != nullptr; }
    BOOL IsFolder() const { return m_bFolder; }
    DWORD64 Size() const { return m_cbSize; }  // a file's, when it was opened
    // Why the last open refused what it found; null when it did not, or the system refused.
    const char* RefusedWhy() const { return m_pszRefused; }

    // The next entry of this folder's listing into *pEntry, "." and ".." passed over; FALSE
    // at its end, and then ListingError() says why: 0 after the last entry, else the
    // system's error when the listing could not start or stopped early.
    BOOL Next(Entry* pEntry);
    DWORD ListingError() const { return m_dwListingError; }

    // Reads up to cb bytes of a file from its current offset; FALSE on a failure, and
    // *pcbRead 0 at its end.
    BOOL Read(void* pBuffer, DWORD cb, DWORD* pcbRead);
    // Copies a file's contents from its current offset over the file at pszTarget (a path,
    // on the side that the walk writes), creating or replacing it; FALSE when refused.
    BOOL CopyTo(const char* pszTarget);
    // The same into a file that must not exist yet (created only where nothing is); on failure
    // nothing is left at pszNew but what was there, and the error says why (IsNameTaken: the
    // name is taken). With pKept, the new file stays open there for RenameTo and Delete, and
    // nothing else may open it meanwhile (IsOutOfHandles: the system has no handle to spare).
    BOOL CopyToNew(const char* pszNew, CFolder* pKept = nullptr);
    // Renames this file (opened by OpenTarget, or kept by CopyToNew) to pszPath through its
    // handle, replacing nothing: the entry renamed is the one opened, wherever its name went.
    // FALSE with the system's error (IsNameTaken: pszPath is taken).
    BOOL RenameTo(const char* pszPath);
    // Renames this file over pszPath in one step, replacing what is there: with bPosix the
    // form that replaces a file still held open by others who share deletion (and one that is
    // read-only), else the classic one, which fails while any handle to the target is open.
    // FALSE with the system's error (IsUnsupportedAnswer: the volume or the system lacks the form).
    BOOL ReplaceTo(const char* pszPath, BOOL bPosix);
    // Gives this file (opened by OpenTarget) a second name, pszPath, through its handle, so
    // the name is this very file's; FALSE with the system's error (IsNameTaken: pszPath is taken).
    BOOL LinkTo(const char* pszPath);
    // Whether this file (opened by OpenTarget) is read-only, so that no one may write it.
    BOOL IsReadOnly() const;
    // The file number of this entry into *pnNumber (unique on its volume), asking the volume
    // nothing; FALSE with the error when it cannot be had.
    BOOL FileNumber(DWORD64* pnNumber) const;
    // Deletes this entry through its handle (opened with kDelete); a folder only once it has
    // no entries left. The name may stay until the handle is closed.
    BOOL Delete();

    // Where the handle's entry is now, links resolved: an absolute path in the form that the
    // walks take (\ as separator, no \\?\ prefix where the plain form says the same); empty
    // when the system cannot tell.
    CString FinalPath() const;

private:
    friend CString FolderKey(const CFolder& folder);
    friend CString FolderChainKeys(const CFolder& folder, const CString* pOwnKey);

    // Holds p, a state that the platform's half made for a handle opened by its path (a
    // folder's, with bFolder); FALSE when there is none.
    BOOL Hold(FolderState* p, BOOL bFolder);

    FolderState* m_pState;
    BOOL m_bFolder;
    DWORD64 m_cbSize;
    const char* m_pszRefused;
    DWORD m_dwListingError;
};

// The ways of renaming a file over another in one step, most wanted first.
enum ReplaceForm {
    kReplacePosix,    // replaces a target that others hold open sharing deletion
    kReplaceClassic,  // needs every handle to the target closed first
};
// Tries the forms in order from *pFirst through pfnTry, as DeleteByForms does, and leaves in
// *pFirst the first form that was not refused as unsupported. 0 when one succeeded, else the
// last form's own error.
DWORD ReplaceByForms(BOOL (*pfnTry)(void* pContext, ReplaceForm form, DWORD* pdwError), void* pContext, ReplaceForm* pFirst);

// Whether a failed open was for want of handles (or descriptors), not a refusal of the entry.
BOOL IsOutOfHandles(DWORD dwError);
// Whether a failed open found nothing by that name.
BOOL IsMissing(DWORD dwError);

// Whether a listing class or a delete form was refused as one that the file system lacks: 87
// on most, and 50, 1 or 124 on SMB servers and other file systems.
BOOL IsUnsupportedAnswer(DWORD dwError);

// Whether a reparse tag stands for another name (a symbolic link, junction, mount point, WSL's
// link): only such a reparse point is a link. Tag 0 on a reparse point is no tag that the
// system gives, and counts as one too.
BOOL IsLinkTag(DWORD dwTag);
// What a listed entry is, by whether it is a folder and its reparse tag (0: none).
EntryKind KindOfListed(BOOL bFolder, BOOL bReparse, DWORD dwTag);

// How an opened entry is shown to be the one that its folder listed.
enum IdCheck {
    kCheckId64,   // by the 64-bit id
    kCheckId128,  // by the 128-bit id, which the 64-bit one cannot hold
    kCheckName,   // by its name: the listing gave no id (0 or all ones), which would prove nothing
};
IdCheck IdCheckOf(const CFolder::Entry& e);

// Fills a listing through pfnTry (TRUE: listed; FALSE: its error in *pdwError) with the class
// that *pb128 says, and once, before anything of the listing came (!bStarted), falls back from
// the 128-bit class to the 64-bit one when the volume lacks it: *pb128 and *pbVolumeLacks128
// then say so. 0 when listed, else the error of the class tried last, the fallback's own.
DWORD ListWithFallback(BOOL (*pfnTry)(void* pContext, BOOL b128, DWORD* pdwError), void* pContext, BOOL bStarted,
                       BOOL* pb128, BOOL* pbVolumeLacks128);

// The ways of deleting through a handle, most wanted first.
enum DeleteForm {
    kDeletePosixIgnoringReadOnly,  // the name goes at once, and a read-only file goes too
    kDeletePosix,                  // the name goes at once
    kDeleteOnClose,                // the classic form: the entry goes when its last handle closes
};
// Tries the forms in order from *pFirst through pfnTry (TRUE: done; FALSE: its error in
// *pdwError), moving to the next only when a form is not supported (IsUnsupportedAnswer), and
// leaves in *pFirst the first form that the volume did not refuse as unsupported, so that its
// later deletes start there. 0 when one succeeded, else the last form's own error.
DWORD DeleteByForms(BOOL (*pfnTry)(void* pContext, DeleteForm form, DWORD* pdwError), void* pContext, DeleteForm* pFirst);
