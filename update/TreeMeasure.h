// What laying a tree over a target will add to the target's volume, measured before the copy.
#pragma once
#include "CString.h"

class CFolder;

struct TreeMeasure {
    DWORD64 nBytesNeeded;  // every file to copy in whole clusters: the files it replaces stay until the end
    DWORD64 nStagedBytes;  // the size of every file to copy
    DWORD nFiles;            // files to copy: what a progress display counts
    DWORD nNewFolders;       // folders that the target does not have yet
    BOOL bComplete;          // FALSE when an entry could not be examined, named or listed: the figures may fall short
    BOOL bCredited;          // the target's folders were looked at; otherwise every folder counts as new
};

// Bytes that a file of nStaged bytes adds when it replaces one of nExisting (0: none), on a
// volume that gives room in clusters of nCluster bytes.
DWORD64 AddedBytes(DWORD64 nStaged, DWORD64 nExisting, DWORD nCluster);

// Walks pszSource as CopyTree would lay it over pszTarget, and counts what that copy writes at
// its peak, when every new file is written and every old one still kept. Reads only; entries
// that the copy refuses (links to folders, names it cannot use) count for nothing. With
// bCredit, each folder that the target has already is credited; without, the target is not
// looked at.
// pszFinalPath as for a walk's start (WalkRules): a source whose handle is elsewhere is not
// measured. The source is read with the user's rights in an elevated relaunch. With pHeld, the
// source is that open folder, opened again through its handle (its path is not looked up).
TreeMeasure MeasureTree(const char* pszSource, const char* pszTarget, DWORD nCluster, BOOL bCredit,
                        const char* pszFinalPath = nullptr, const CFolder* pHeld = nullptr);
