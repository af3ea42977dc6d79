// An attempt's copy as one change to the installation, in which no installation name is ever
// missing. As the walk lists the staged files, each target is checked (opened as a copy over it
// would open it, by threads while the walk goes on), so that a file in use fails the attempt
// before any new byte is written, and the old file gets a second name of ours (a hard link
// through that handle). Then each new file is written whole beside its target under a short name
// of our own, a journal of every change is written and flushed, and each new file is renamed
// over its target in one step. Each step goes over every file on a few threads at once. A
// failure anywhere puts every old file back; a run cut off is finished or undone by the next
// one from the journal (ResumeCutOffCommit), even when the staging folder is gone.
#pragma once
#include <atomic>

#include "CFolder.h"
#include "CString.h"
#include "FileReplace.h"
#include "Workers.h"

struct StagedEntry;
struct CopyHook;
class CStagingHold;

class CopyTransaction {
public:
    // pszRoot: the installation that the copy writes, which holds the journal and is the only
    // folder whose files the system is asked to remove at the next restart; null: none, and no
    // journal. pHook is told of each new file once it is written.
    explicit CopyTransaction(const char* pszRoot = nullptr, const CopyHook* pHook = nullptr);
    ~CopyTransaction();  // undoes whatever was neither committed nor undone
    CopyTransaction(const CopyTransaction&) = delete;
    CopyTransaction& operator=(const CopyTransaction&) = delete;

    // A target folder that the copy has just made, to go again on failure; FALSE, logged,
    // when there is no memory to keep it.
    BOOL AddFolder(const char* pszFolder);
    // Removes the files of ours that a run cut off left in a target folder that exists (never
    // a journal: ResumeCutOffCommit has read it before). TRUE when the folder was listed, which
    // shows it a folder (or a link to one); FALSE also where leftovers are to be kept.
    BOOL ClearLeftovers(const char* pszFolder);
    // Checks the target of the staged file open at source (pszSource its path), and keeps the
    // source open to be written beside it once every target is checked (Commit); where no
    // handle is left to keep it, what was kept is written, and then this one. FALSE, logged,
    // when the target is refused or the file could not be written. bSourceGoes: source was
    // opened, checked to be its listed entry, for deletion too, and may stay open after its
    // new file is written, for KeepSourcesIn.
    BOOL StageFile(CFolder& source, const char* pszSource, const char* pszTarget, BOOL bSourceGoes = FALSE);
    // Once the copy has committed, the staged files that stayed open for deletion go to pHeld,
    // for the removal to delete through their handles; null (as at the start): they are closed.
    void KeepSourcesIn(CStagingHold* pHeld) { m_pSourcesHeld = pHeld; }

    // Checks every target that StageFile left to check (all at once), logging each one refused;
    // FALSE when one was, or something had failed before. Commit calls it first; a walk that
    // failed calls it before Undo, so that every file in use is logged.
    BOOL CheckTargets();
    // Writes what is still to be written, then moves every new file in. TRUE when all are in;
    // otherwise the installation is as it was.
    BOOL Commit();
    // Removes what the attempt made and puts every old file back.
    void Undo();

private:
    StagedEntry* Keep(const char* pszSource, const char* pszTarget);
    void ReleaseHeld();
    TargetState OpenOld(StagedEntry& e);
    BOOL CheckOld(StagedEntry& e);
    void CheckInPass(StagedEntry& e);
    void AfterCheck(StagedEntry& e, BOOL bGoesOn);
    static void CheckQueued(void* pContext, void* pEntry);
    BOOL TakeCheck(StagedEntry& e);
    BOOL WriteNew(StagedEntry& e, CFolder& source);
    void WriteFailed(StagedEntry& e, DWORD dwError);
    DWORD TryWriteNew(StagedEntry& e, CFolder& source);
    void WriteInPass(StagedEntry& e);
    BOOL WriteKept();
    void LinkChecked(StagedEntry& e);
    BOOL MakeLinks();
    void Link(StagedEntry& e);
    BOOL WriteJournal();
    BOOL MoveIn(StagedEntry& e, ReplaceForm* pForm);
    BOOL MoveAllIn();
    void MoveFolderIn(StagedEntry** ap, DWORD n);
    BOOL MoveInByFolders();
    BOOL ReplaceInOneStep(StagedEntry& e, ReplaceForm* pForm);
    BOOL MoveInTwoSteps(StagedEntry& e);
    BOOL TakeHandle(DWORD nLimit);
    BOOL ListFiles();
    template <class F>
    void EachFile(F&& fn);
    BOOL Finish();
    void PutBackUnmoved();
    void RollBack();
    void Free();
    BOOL IsOwnImage(const char* pszTarget);
    CString JournalPath() const;

    StagedEntry* m_pNewest;
    StagedEntry** m_apFiles;  // the files, oldest first, for the passes that take them at once
    DWORD m_nFiles;
    const CopyHook* m_pHook;
    CStagingHold* m_pSourcesHeld;
    std::atomic<DWORD> m_nNextName;
    std::atomic<DWORD> m_nHeld;  // handles held: staged files, new files and old ones
    DWORD m_nMaxHeld;            // how many may be
    std::atomic<bool> m_bStop;   // a pass's item has failed: the rest of that pass is not done
    CWorkQueue m_checks;         // the targets checked while the walk goes on
    BOOL m_bFailed;    // a target refused or a file not written: nothing more is written
    BOOL m_bJournal;   // the journal is written and not yet removed
    BOOL m_bMoving;    // the renames have begun: an undo goes by the names
    BOOL m_bKept;      // some staged file is kept open, still to be written
    BOOL m_bNoJournal; // the copy is of a single file (no folder to hold a journal)
    ReplaceForm m_replaceForm;
    CString m_strImage;
    CString m_strRoot;
};

// Whether a file name is one that the copy gives its own files (its new files, the old files'
// second names, and its journal): a staged entry of that name fails.
BOOL IsOwnName(const char* pszName);
// Whether a name is dots and blanks alone ("...", ".. ", " .."): every plain path folds such a
// name away ("C:\ORVEX\...\x" is "C:\ORVEX\x"), and so do some of Wine's calls, so that no
// program could open it by its name and a failed attempt could not take it back.
BOOL IsFoldedName(const char* pszName);

// Reads the journal that a cut-off attempt left in the installation at pszRoot, before anything
// else is looked at, and acts on it from the installation alone: when every new file it names
// is there, the commit is finished; otherwise every old file is put back. A journal that cannot
// be read whole (cut short, or not ours) is logged and changes nothing; one that names an old
// file's copy that has gone is logged, its new file is kept, and nothing that it names is
// removed. TRUE when no journal is left to act on; FALSE, logged, when one could not be acted on
// (a file in use, a refusal), so that the attempt fails before it writes anything.
BOOL ResumeCutOffCommit(const char* pszRoot);
