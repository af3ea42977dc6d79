// File operations of a replacement that never tears a file: a new file is written whole under
// a name of its own beside its target, the old one is renamed aside, and the new one renamed in.
#pragma once
#include "CString.h"

// Whether a failed create or rename was refused because the new name is taken.
BOOL IsNameTaken(DWORD dwError);

class CFolder;

enum TargetState {
    kTargetMissing,  // nothing to replace
    kTargetReady,    // opened as a replacement needs it (CFolder::OpenTarget)
    kTargetRefused,  // the last error says why
};
// The file that a replacement will rename aside, opened into target as CFolder::OpenTarget
// opens it, so that a file that another program holds fails as a copy over it would.
TargetState OpenTarget(CFolder& target, const char* pszPath, BOOL bRenameOnly);
// The same, and closed again.
TargetState CheckTarget(const char* pszPath, BOOL bRenameOnly);

// Renames an entry (a link as itself); FALSE when pszTo exists, or when refused.
BOOL RenameEntry(const char* pszFrom, const char* pszTo);

// Whether a rename over a file was refused for the file as it is (held open, read-only, or a
// running image), so that it may still move aside and the new file in, in two steps.
BOOL IsReplaceRefused(DWORD dwError);
// Renames an entry over pszTo, replacing a file there (the classic form, which fails while
// the file there is open or read-only); FALSE when refused.
BOOL ReplaceEntry(const char* pszFrom, const char* pszTo);
// Gives the file at pszExisting (a link as itself) a second name, pszNew; FALSE when refused.
BOOL LinkEntry(const char* pszExisting, const char* pszNew);
// Writes cb bytes as the whole of the file at pszPath (created, or emptied first), and has the
// system write them out before it returns; FALSE with the error when any step fails.
BOOL WriteJournalFile(const char* pszPath, const char* pData, DWORD cb);
// Removes that file by its name; FALSE with the error.
BOOL RemoveJournalFile(const char* pszPath);

// Removes a file of our own through a handle checked to be the entry itself (never what a
// link leads to); one that a read-only, hidden or system attribute keeps is removed once its
// attributes are cleared.
BOOL RemoveOwnFile(const char* pszPath);
// Removes an empty folder that the copy made, through its checked handle.
BOOL RemoveOwnFolder(const char* pszPath);
// The platform's half: clears those attributes through the file's own handle, never for a
// file with another name (a hard link, in a folder that the user owns, to a system file);
// FALSE, with the error before it kept, when there is nothing to clear or it cannot.
BOOL ClearOwnAttributes(const char* pszPath);
// Writes out what the system still caches for the volume that holds pszPath, so that a power
// cut soon after loses none of it: one flush of the whole volume, which needs an administrator.
// FALSE when the system refuses it, does not do it (Wine), or the volume has no drive letter.
BOOL FlushVolumeOf(const char* pszPath);
// Whether pszPath lies on a volume of this machine (a fixed, removable or RAM disk), not a share.
BOOL IsOnLocalVolume(const char* pszPath);
// Asks the system to remove a file at the next restart (it needs an administrator).
BOOL RemoveAtRestart(const char* pszPath);

// The path of this program's own image, as the system names it; empty when it cannot say.
CString RunningImagePath();
// Whether two paths name one file (by volume and file number); FALSE when either cannot be asked.
BOOL IsSameFile(const char* pszA, const char* pszB);
// The same for two names in one folder, so on one volume: by file number alone, which asks
// the volume nothing (under Wine each volume query is a round trip to another process).
BOOL IsSameFileInFolder(const char* pszA, const char* pszB);
// The file number of the entry at pszPath (a link as itself), as CFolder::FileNumber gives it.
BOOL FileNumberOf(const char* pszPath, DWORD64* pnNumber);
