// Copying and removing whole trees; each walk records a failure and goes on.
#pragma once
#include "CString.h"

// Removes one trailing / or \ from a non-empty path, except from a drive root such as "X:\".
void TrimTrailingSeparator(CString& strPath);

// Told of each file that a copy has written, with its size in bytes, on the copy's thread.
struct CopyHook {
    void (*pfnFileCopied)(void* pContext, DWORD64 cbSize);
    void* pContext;
};

// Lays pszSource (a file, or a folder with its tree) over pszTarget. Nonzero when the source
// exists and every entry below it was copied; 0 otherwise, and 0 with nothing created when
// the target is the source or lies inside it.
BOOL CopyTree(const char* pszSource, const char* pszTarget, const CopyHook* pHook = nullptr);

// Removes pszPath and everything below it. TRUE when it existed and all of it went; FALSE,
// with nothing removed, for the root of a volume in any spelling (see IsVolumeRoot).
BOOL RemoveTree(const char* pszPath);
