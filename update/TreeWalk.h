// Copying and removing whole trees; each walk records a failure and goes on.
#pragma once
#include "CString.h"

// Removes one trailing / or \ from a non-empty path, except from a drive root such as "X:\".
void TrimTrailingSeparator(CString& strPath);

// Lays pszSource (a file, or a folder with its tree) over pszTarget. Nonzero when the source
// exists and every entry below it was copied; 0 otherwise, and 0 with nothing created when
// the target is the source or lies inside it.
BOOL CopyTree(const char* pszSource, const char* pszTarget);

// Removes pszPath and everything below it. TRUE when it existed and all of it went; FALSE,
// with nothing removed, for the root of a volume in any spelling (see IsVolumeRoot).
BOOL RemoveTree(const char* pszPath);
