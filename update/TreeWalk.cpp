#include "TreeWalk.h"

#include "CFileFind.h"
#include "Elevation.h"
#include "FileSystem.h"
#include "Log.h"

// ExamineEntry stands for _stat, MakeFolder for _mkdir, CopyFileContents
// for CopyFileA(source, target, FALSE), RemoveFileEntry for _unlink, RemoveFolderEntry for
// _rmdir. Unlike _stat, ExamineEntry reports a link rather than following it, and neither walk
// ever goes through one: a removed link goes as a link, and a linked folder is not copied.
// Each failed entry is written to the run log where it is counted, with the system's error.

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An entry name that holds a separator would lead somewhere else once joined to its folder
// ("..\x" is a legal file name on POSIX); no such name exists on Windows.
bool HoldsSeparator(const CString& strName) {
    for (const char* p = strName; *p; p++)
        if (IsSeparator(*p)) return true;
    return false;
}

// The result of a file operation on pszPath; a failure goes to the log with its error, read
// at once, before any other call can change it, and an access denied to the elevation decision.
BOOL Logged(BOOL bOk, const char* pszOperation, const char* pszPath) {
    if (!bOk) RecordFailedEntry(pszOperation, pszPath, LastSystemError());
    return bOk;
}

// A failure that no system call reported: logged with its reason, and FALSE.
BOOL Refused(const char* pszOperation, const char* pszPath, const char* pszWhy) {
    LogRefusal(pszOperation, pszPath, pszWhy);
    return FALSE;
}

// Calls visit(name) for every entry of strFolder but "." and "..", also after one has failed.
// FALSE when any visit failed or a name would lead out of the folder; an enumeration that finds
// nothing counts as an empty folder. The enumeration stays open in find for the caller.
template <typename Visit>
BOOL VisitEntries(CFileFind& find, const CString& strFolder, const char* pszOperation, Visit visit) {
    BOOL bResult = TRUE;
    if (!find.FindFile(strFolder + "\\*", 0)) return bResult;
    BOOL bMore;
    do {
        bMore = find.FindNextFileA();  // makes the fetched entry current; the last one is still processed
        if (find.IsDots()) continue;
        CString strName = find.GetFileName();
        if (strName.IsEmpty())
            bResult = Refused(pszOperation, strFolder, "a name that the code page cannot hold");
        else if (HoldsSeparator(strName))
            bResult = Refused(pszOperation, strFolder + "\\" + strName, "the name holds a separator");
        else if (!visit(strName))
            bResult = FALSE;
    } while (bMore);
    return bResult;
}

// A failed copy of one entry, logged with both sides (a locked source and a locked target
// point support at different programs); the target is the entry that was refused.
BOOL LoggedCopy(BOOL bOk, const CString& strSource, const CString& strTarget) {
    if (!bOk) {
        DWORD dwError = LastSystemError();
        RecordFailedEntry("copy", strTarget, dwError, strSource + " -> " + strTarget);
    }
    return bOk;
}

// The copy below its public entry; every call trims its own two paths. pszHeld is the
// source's root when it lies inside the target, else null: no target folder within it is
// written, since that would be the source itself.
BOOL CopyWalk(const char* pszSource, const char* pszTarget, const CopyHook* pHook, const char* pszHeld) {
    CString strSource(pszSource);
    CString strTarget(pszTarget);
    TrimTrailingSeparator(strSource);
    TrimTrailingSeparator(strTarget);

    DWORD64 cbSize = 0;
    switch (ExamineEntry(strSource, &cbSize)) {
    case kEntryMissing:
        return Logged(FALSE, "examine", strSource);
    case kEntryOtherLink:  // not walked into: a failed entry, nothing created
        return Refused("copy", strSource, "a link or reparse point");
    case kEntryFile:
    case kEntryFileLink:  // copied by its contents
        if (!LoggedCopy(CopyFileContents(strSource, strTarget), strSource, strTarget)) return FALSE;
        if (pHook) pHook->pfnFileCopied(pHook->pContext, cbSize);
        return TRUE;
    case kEntryFolder:
        break;
    }
    // Once for each folder, and only in that layout.
    if (pszHeld && FolderHolds(pszHeld, strTarget))
        return Refused("copy", strSource + " -> " + strTarget, "the target lies within the source");

    // The result counts for nothing: an existing or an uncreatable target both go on. A
    // target that is no folder afterwards is logged, and so are the entries that fail below it.
    if (!MakeFolder(strTarget)) {
        DWORD dwError = LastSystemError();
        if (ExamineEntry(strTarget) != kEntryFolder)
            RecordFailedEntry("copy", strTarget, dwError, strSource + " -> " + strTarget);
    }
    CFileFind find;
    return VisitEntries(find, strSource, "copy", [&](const CString& strName) {
        return CopyWalk(strSource + "\\" + strName, strTarget + "\\" + strName, pHook, pszHeld);
    });  // the enumeration ends here
}
}  // namespace

void TrimTrailingSeparator(CString& strPath) {
    int nLength = strPath.GetLength();
    if (nLength == 0) return;
    CString strLast = strPath.Right(1);
    if (!IsSeparator(strLast.GetAt(0))) return;
    // "X:\" names the root of drive X; "X:" would name that drive's current folder.
    if (nLength == 3 && IsAsciiLetter(strPath.GetAt(0)) && strPath.GetAt(1) == ':') return;
    strPath = strPath.Left(nLength - 1);
}

BOOL CopyTree(const char* pszSource, const char* pszTarget, const CopyHook* pHook) {
    // Checked once, here: a copy into itself would walk its own output, and removing the
    // source afterwards would take the target with it. The check ignores trailing separators,
    // so it needs no trim; the walk trims each path once, as every call does.
    if (FolderHolds(pszSource, pszTarget))
        return Refused("copy", pszTarget, "the target lies within the source");
    // A source inside the target (an update staged inside the installation) is kept whole.
    return CopyWalk(pszSource, pszTarget, pHook, FolderHolds(pszTarget, pszSource) ? pszSource : nullptr);
}

namespace {
// The removal below its public entry; every call trims its own path.
BOOL RemoveWalk(const char* pszPath) {
    CString strPath(pszPath);
    TrimTrailingSeparator(strPath);

    switch (ExamineEntry(strPath)) {
    case kEntryMissing:
        return Logged(FALSE, "examine", strPath);
    case kEntryFileLink:
    case kEntryOtherLink:
        // The link itself, never what it leads to; where the platform cannot do that, it stays.
        return RemoveLinkEntry(strPath) || Refused("remove", strPath, "a link or reparse point");
    case kEntryFile:
        return Logged(RemoveFileEntry(strPath), "remove", strPath);
    case kEntryFolder:
        break;
    }

    CFileFind find;
    BOOL bResult = VisitEntries(find, strPath, "remove", [&](const CString& strName) {
        return RemoveWalk(strPath + "\\" + strName);
    });
    // Always, also after a failed entry, and while the enumeration is still open.
    if (!Logged(RemoveFolderEntry(strPath), "remove", strPath)) bResult = FALSE;
    find.Close();
    return bResult;
}
}  // namespace

BOOL RemoveTree(const char* pszPath) {
    // As rm refuses "/": whatever the caller meant, a whole volume is never emptied. Checked
    // once, here, in any spelling: the walk below meets no root.
    if (IsVolumeRoot(pszPath)) return Refused("remove", pszPath, "a volume root");
    return RemoveWalk(pszPath);
}
