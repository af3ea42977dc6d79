// Copying and removing whole trees; each walk records a failure and goes on.
#pragma once
#include "CString.h"

class CStagingHold;

// Removes one trailing / or \ from a non-empty path, except from a drive root such as "X:\".
void TrimTrailingSeparator(CString& strPath);

// Told of each file that a copy has written, with its size in bytes, on the copy's thread or
// its workers, maybe several at once.
struct CopyHook {
    void (*pfnFileCopied)(void* pContext, DWORD64 cbSize);
    void* pContext;
    // Once the journal is written, before the first installation name changes, on the copy's
    // thread: returns when the copy may go on (its window is up to hold the session). May be null.
    void (*pfnBeforeRenames)(void* pContext);
};

// What a walk may trust of the tree that it reads.
struct WalkRules {
    // The elevated relaunch, in a tree that its user owns: each file is checked to be the entry
    // listed, and only a regular file with one link is copied (a link or a file with more links
    // is a failed entry). Otherwise a file, or a link to one, is copied by its contents.
    BOOL bElevated;
    // The folder that the walk must start at, by its handle's final path; null: any.
    const char* pszFinalPath;
    // The attempt's open staging folder: a walk of the staging tree starts from it, opened again
    // through its handle, and its path is never looked up again; null: the walk opens its path.
    // The removal lets go of it before it looks whether the folder went.
    CStagingHold* pHeld = nullptr;
};

// Lays pszSource (a file, or a folder with its tree) over pszTarget. Nonzero when the source
// exists and every entry below it was copied; 0 otherwise, and 0 with nothing created when
// the target is the source or lies inside it (with pRules->pHeld: by the place that the hold
// judged, from the identities of open handles).
BOOL CopyTree(const char* pszSource, const char* pszTarget, const CopyHook* pHook = nullptr,
              const WalkRules* pRules = nullptr);

// Removes pszPath and everything below it. TRUE when it existed and all of it went; FALSE,
// with nothing removed, for the root of a volume in any spelling (see IsVolumeRoot). With
// pRules->pHeld, the held folder is what goes, through a handle opened again from its own.
BOOL RemoveTree(const char* pszPath, const WalkRules* pRules = nullptr);

