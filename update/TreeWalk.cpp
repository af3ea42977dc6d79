#include "TreeWalk.h"

#include "Elevation.h"
#include "FileSystem.h"
#include "Log.h"
#include "TreeCursor.h"

// ExamineEntry stands for _stat, MakeFolder for _mkdir, CopyFileContents
// for CopyFileA(source, target, FALSE), RemoveFileEntry for _unlink, RemoveFolderEntry for
// _rmdir. Unlike _stat, ExamineEntry reports a link rather than following it, and neither walk
// ever goes through one: a removed link goes as a link, and a linked folder is not copied.
// Each failed entry is written to the run log where it is counted, with the system's error.
// Both walks keep their place in a TreeCursor rather than recursing, so that every depth that
// the system's paths allow takes the same stack.

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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

// A failed copy of one entry, logged with both sides (a locked source and a locked target
// point support at different programs); the target is the entry that was refused.
BOOL LoggedCopy(BOOL bOk, const CString& strSource, const CString& strTarget) {
    if (!bOk) {
        DWORD dwError = LastSystemError();
        RecordFailedEntry("copy", strTarget, dwError, strSource + " -> " + strTarget);
    }
    return bOk;
}

// The target of a source folder: made, or a folder already. One that is neither is logged
// and fails; the entries below it are still walked, and each fails on its own.
BOOL MakeTargetFolder(const CString& strSource, const CString& strTarget) {
    if (MakeFolder(strTarget)) return TRUE;
    DWORD dwError = LastSystemError();
    if (ExamineEntry(strTarget) == kEntryFolder) return TRUE;
    RecordFailedEntry("copy", strTarget, dwError, strSource + " -> " + strTarget);
    return FALSE;
}

// The copy's entry at hand: a file copied to its target (and told to the hook), a folder made
// there and entered. pszHeld is the source's root when it lies inside the target, else null:
// no target folder within it is made or entered, since that would be the source itself.
BOOL CopyEntry(TreeCursor& at, const CopyHook* pHook, const char* pszHeld) {
    DWORD64 cbSize = 0;
    switch (ExamineEntry(at.Path(), &cbSize)) {
    case kEntryMissing:
        return Logged(FALSE, "examine", at.Path());
    case kEntryOtherLink:  // not walked into: a failed entry, nothing created
        return Refused("copy", at.Path(), "a link or reparse point");
    case kEntryFile:
    case kEntryFileLink:  // copied by its contents
        if (!LoggedCopy(CopyFileContents(at.Path(), at.Other()), at.Path(), at.Other())) return FALSE;
        if (pHook) pHook->pfnFileCopied(pHook->pContext, cbSize);
        return TRUE;
    case kEntryFolder:
        break;
    }
    // Once for each folder, and only in that layout.
    if (pszHeld && FolderHolds(pszHeld, at.Other()))
        return Refused("copy", at.Path() + " -> " + at.Other(), "the target lies within the source");
    BOOL bMade = MakeTargetFolder(at.Path(), at.Other());
    return at.Enter() && bMade;
}

// Depth first, each folder before its entries, which come in the order of its listing.
BOOL CopyWalk(const char* pszSource, const char* pszTarget, const CopyHook* pHook, const char* pszHeld) {
    TreeCursor at("copy", pszSource, pszTarget);
    BOOL bResult = CopyEntry(at, pHook, pszHeld);
    for (;;) {
        switch (at.Next()) {
        case TreeCursor::kEntry:
            if (!CopyEntry(at, pHook, pszHeld)) bResult = FALSE;
            break;
        case TreeCursor::kFailed:
            bResult = FALSE;
            break;
        case TreeCursor::kFolderEnd:
            at.Leave();
            break;
        case TreeCursor::kDone:
            return bResult;
        }
    }
}

// The removal's entry at hand: a file or a link removed, a folder entered (and removed at its end).
BOOL RemoveEntry(TreeCursor& at) {
    switch (ExamineEntry(at.Path())) {
    case kEntryMissing:
        return Logged(FALSE, "examine", at.Path());
    case kEntryFileLink:
    case kEntryOtherLink:
        // The link itself, never what it leads to; where the platform cannot do that, it stays.
        return RemoveLinkEntry(at.Path()) || Refused("remove", at.Path(), "a link or reparse point");
    case kEntryFile:
        return Logged(RemoveFileEntry(at.Path()), "remove", at.Path());
    case kEntryFolder:
        break;
    }
    return at.Enter();
}

// Depth first, each folder after its entries, which come in the order of its listing.
BOOL RemoveWalk(const char* pszPath) {
    TreeCursor at("remove", pszPath);
    BOOL bResult = RemoveEntry(at);
    for (;;) {
        switch (at.Next()) {
        case TreeCursor::kEntry:
            if (!RemoveEntry(at)) bResult = FALSE;
            break;
        case TreeCursor::kFailed:
            bResult = FALSE;
            break;
        case TreeCursor::kFolderEnd:
            // Always, also after a failed entry, and while the listing is still open.
            if (!Logged(RemoveFolderEntry(at.Path()), "remove", at.Path())) bResult = FALSE;
            at.Leave();
            break;
        case TreeCursor::kDone:
            return bResult;
        }
    }
}

}  // namespace

void TrimTrailingSeparator(CString& strPath) {
    int nLength = strPath.GetLength();
    if (nLength == 0) return;
    int nLast = LastCharStart(strPath, nLength);
    if (!IsSeparator(strPath.GetAt(nLast))) return;
    // "X:\" names the root of drive X; "X:" would name that drive's current folder.
    if (nLength == 3 && IsAsciiLetter(strPath.GetAt(0)) && strPath.GetAt(1) == ':') return;
    strPath = strPath.Left(nLast);
}

BOOL CopyTree(const char* pszSource, const char* pszTarget, const CopyHook* pHook) {
    // Checked once, here: a copy into itself would walk its own output, and removing the
    // source afterwards would take the target with it. The check ignores trailing separators,
    // so it needs no trim; the walk trims both paths once.
    if (FolderHolds(pszSource, pszTarget))
        return Refused("copy", pszTarget, "the target lies within the source");
    // A source inside the target (an update staged inside the installation) is kept whole.
    return CopyWalk(pszSource, pszTarget, pHook, FolderHolds(pszTarget, pszSource) ? pszSource : nullptr);
}

BOOL RemoveTree(const char* pszPath) {
    // As rm refuses "/": whatever the caller meant, a whole volume is never emptied. Checked
    // once, here, in any spelling: the walk below meets no root.
    if (IsVolumeRoot(pszPath)) return Refused("remove", pszPath, "a volume root");
    return RemoveWalk(pszPath);
}
