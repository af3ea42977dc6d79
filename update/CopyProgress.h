// One attempt of the update's copy, in a progress window once it runs long.
#pragma once
#include "CString.h"
#include "TreeWalk.h"

// Lays the staging folder over the installation as CopyTree does and returns its result; a
// window shows how far it is while it runs longer than a moment, and is gone on return. The
// run log's line tells what the attempt copied and how long it took. nTotal is the number of
// files that the staging folder holds, when it has been counted; 0 when not (the bar then
// only moves, beside a running count). pRules as for CopyTree.
BOOL CopyWithProgress(int nAttempt, const char* pszStagingFolder, const char* pszInstallPath, DWORD nTotal = 0,
                      const WalkRules* pRules = nullptr);
// The run log's line of an attempt's copy; also for one whose start could not be opened.
void LogCopied(int nAttempt, BOOL bCopied, DWORD nFiles, DWORD64 cbBytes, DWORD dwMs);
