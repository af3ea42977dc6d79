// An attempt's copy as one change to the installation. Phase one writes each staged file whole
// beside its target, under a short name of our own; phase two, once every new file is written,
// renames each old file aside and the new one in. A failure anywhere puts every old file back
// and removes every new file and folder, so the installation is the old version or the new one,
// and never holds a file cut short.
#pragma once
#include "CFolder.h"
#include "CString.h"
#include "FileReplace.h"

struct StagedEntry;

class CopyTransaction {
public:
    // pszRoot: the installation that the copy writes, the only folder whose files the system is
    // asked to remove at the next restart; null: none.
    explicit CopyTransaction(const char* pszRoot = nullptr);
    ~CopyTransaction();  // undoes whatever was neither committed nor undone
    CopyTransaction(const CopyTransaction&) = delete;
    CopyTransaction& operator=(const CopyTransaction&) = delete;

    // Phase one. A target folder that the copy has just made, to go again on failure; FALSE,
    // logged, when there is no memory to keep it.
    BOOL AddFolder(const char* pszFolder);
    // Removes the files of ours that a run cut off left in a target folder that exists.
    void ClearLeftovers(const char* pszFolder);
    // Writes the staged file open at source (pszSource its path) beside pszTarget under a name
    // of our own; FALSE, logged, when it could not.
    BOOL StageFile(CFolder& source, const char* pszSource, const char* pszTarget);

    // Phase two: every old file is checked and moved aside (each refusal logged), then the new
    // files move in, and the old ones go. TRUE when all are in; otherwise the installation is as it was.
    BOOL Commit();
    // Removes what phase one made.
    void Undo();

private:
    StagedEntry* Keep(const char* pszSource, const char* pszTarget);
    void ReleaseHeld();
    TargetState MoveAside(StagedEntry& e);
    TargetState OpenOld(StagedEntry& e);
    BOOL MoveAllAside();
    BOOL MoveIn(StagedEntry& e);
    void PutBack(StagedEntry& e);
    void DropAsides();
    void Free();
    BOOL IsOwnImage(const char* pszTarget);

    StagedEntry* m_pNewest;
    DWORD m_nNextName;
    DWORD m_nHeld;     // files held open, new and old
    DWORD m_nMaxHeld;  // how many may be
    CString m_strImage;
    CString m_strRoot;
};

// Whether a file name is one that the copy gives its own files: a staged entry of that name
// fails, and one found in a target folder is a leftover.
BOOL IsOwnName(const char* pszName);
// Whether a name is dots and blanks alone ("...", ".. ", " .."): every plain path folds such a
// name away ("C:\ORVEX\...\x" is "C:\ORVEX\x"), and so do some of Wine's calls, so that no
// program could open it by its name and a failed attempt could not take it back.
BOOL IsFoldedName(const char* pszName);
