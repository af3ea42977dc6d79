#include "TreeWalk.h"

#include <cstring>

#include "CFolder.h"
#include "CopyTransaction.h"
#include "Elevation.h"
#include "FileSystem.h"
#include "FolderKey.h"
#include "HoldWait.h"
#include "InstallationHold.h"
#include "Log.h"
#include "StagingHold.h"
#include "TreeCursor.h"

// Both walks reach every entry below their start through its folder's open handle (CFolder,
// kept by the TreeCursor), never by its path again: a folder swapped for a link after the
// listing is refused on its handle, and one that the walk holds open stays that folder wherever
// it moves. A file is read from, and a removed entry deleted through, its own handle. Neither
// walk ever goes through a link: a removed link goes as a link, and a linked folder is not
// copied. The copy writes its target side by path (MakeFolder stands for _mkdir), each file
// through a CopyTransaction. Each failed entry is written to the run log where it is counted,
// with the system's error. Both walks keep
// their place in a TreeCursor rather than recursing, so that every depth that the system's
// paths allow takes the same stack. A step on an entry that another program holds for a moment
// is tried again (HoldWait) before the entry fails.

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const char kLink[] = "a link or reparse point";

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

// A step's answer when its handle refused the entry (RefusedWhy): nothing to wait out.
const DWORD kRefusedStep = 0xFFFFFFFF;
// A step's answer for an unknown error, never 0, which is a step done.
const DWORD kUnknownError = 0xFFFFFFFE;

DWORD StepError() {
    DWORD dwError = LastSystemError();
    return dwError ? dwError : kUnknownError;
}

DWORD ShownError(DWORD dwError) { return dwError == kUnknownError ? 0 : dwError; }

// The name of the entry at hand, by character.
const char* EntryName(const CString& strPath) {
    return (const char*)strPath + LastPathSeparator(strPath, strPath.GetLength()) + 1;
}

// An entry that the listing named and the system then could not find.
BOOL Vanished(const char* pszPath) {
    RecordFailedEntry("examine", pszPath, ERROR_FILE_NOT_FOUND);
    return FALSE;
}

// The target of a source folder: made (and kept to go again if the attempt fails), or a folder
// already, or a link that leads to one (an installation's folder on a junction is written
// through), cleared of what a run cut off left there. One that is none of these is logged and
// fails; the entries below it are still walked, and each fails on its own.
BOOL MakeTargetFolder(const CString& strSource, const CString& strTarget, CopyTransaction& tx) {
    if (MakeFolder(strTarget)) return tx.AddFolder(strTarget);
    DWORD dwError = LastSystemError();
    // One open where the folder lists: that shows it a folder too.
    if (tx.ClearLeftovers(strTarget) || IsFolderOrLinkToOne(strTarget)) return TRUE;
    RecordFailedEntry("copy", strTarget, dwError, strSource + " -> " + strTarget);
    return FALSE;
}

// The staged file open at hand handed to the transaction, which checks its target and writes
// it from its own handle (and tells the hook once it is written). bGoes: it was opened, checked,
// for deletion too, so that the removal may delete it through this handle.
BOOL CopyOpenFile(TreeCursor& at, CopyTransaction& tx, BOOL bGoes = FALSE) {
    CFolder& file = at.Entry();
    BOOL bOk = tx.StageFile(file, at.Path(), at.Other(), bGoes);
    file.Close();
    return bOk;
}

// The attempt's open staging folder, where a walk starts from it.
const CFolder* HeldFolder(const WalkRules& rules) { return rules.pHeld ? &rules.pHeld->Folder() : nullptr; }

// The source's root when it lies inside the target: by its path, or held open by the attempt.
struct InsideSource {
    const char* pszPath;
    const CStagingHold* pHeld;
};

// Whether the target folder is the source's root or lies within it: by the identities of the
// target's handle and the folders above it, against the held root's; else by their paths.
bool TargetWithinSource(const InsideSource& in, const CString& strTarget) {
    if (!in.pHeld) return FolderHolds(in.pszPath, strTarget) != FALSE;
    CFolder target;
    return target.OpenFolder(strTarget) && in.pHeld->IsIn(FolderChainKeys(target));
}

// A source folder at hand: made in the target and entered. pInside is set when the source lies
// inside the target: no target folder within it is made or entered, since that would be the
// source itself.
BOOL CopyFolder(TreeCursor& at, const InsideSource* pInside, CopyTransaction& tx) {
    // Once for each folder, and only in that layout.
    if (pInside && TargetWithinSource(*pInside, at.Other()))
        return Refused("copy", at.Path() + " -> " + at.Other(), "the target lies within the source");
    BOOL bMade = MakeTargetFolder(at.Path(), at.Other(), tx);
    return at.Enter() && bMade;
}

// The staged file at hand opened: 0, kRefusedStep, or the system's error.
DWORD OpenStaged(TreeCursor& at, UINT nFlags) {
    if (at.OpenEntry(nFlags)) return 0;
    return at.RefusedWhy() ? kRefusedStep : StepError();
}

// A listed file opened and copied. A scan of the staged file (new, so the likeliest to be
// scanned) is waited out; the installation's file held is most likely a running ORVEX
// program's, which "Try again?" is for, and fails the entry at once. bMayGo: a plain file of a
// staging folder that the removal follows, opened first checked and for deletion too, to be
// deleted through this handle; where that open fails (a link, a file that may not be deleted,
// another program that does not share deletion) it is opened as before, and the removal opens it.
BOOL CopyListedFile(TreeCursor& at, UINT nFlags, HoldWait& wait, CopyTransaction& tx, BOOL bMayGo) {
    CString strShown = at.Path() + " -> " + at.Other();
    BOOL bGoes = FALSE;
    auto open = [&] {
        bGoes = bMayGo && OpenStaged(at, nFlags | CFolder::kChecked | CFolder::kDelete | CFolder::kRead) == 0;
        return bGoes ? (DWORD)0 : OpenStaged(at, nFlags);
    };
    DWORD dwError = wait.Run(open, kWaitSharing, "copy", strShown, "opened");
    if (dwError == kRefusedStep) return Refused("copy", at.Path(), at.RefusedWhy());
    if (dwError) {
        RecordFailedEntry("copy", at.Other(), ShownError(dwError), strShown, TRUE);
        return FALSE;
    }
    return CopyOpenFile(at, tx, bGoes);
}

// The copy's listed entry at hand: a file copied from its own handle, a folder made and entered.
BOOL CopyEntry(TreeCursor& at, const InsideSource* pInside, BOOL bElevated, BOOL bSourcesGo, HoldWait& wait,
               CopyTransaction& tx) {
    DWORD64 cbSize = 0;
    UINT nFlags = 0;
    EntryKind kind = at.ListedKind(&cbSize);
    if (kind != kEntryMissing && IsOwnName(EntryName(at.Path())))
        return Refused("copy", at.Path(), "a name that the update gives its own files");
    if (kind != kEntryMissing && IsFoldedName(EntryName(at.Path())))
        return Refused("copy", at.Path(), "a name of dots and blanks alone, which paths fold away");
    switch (kind) {
    case kEntryMissing:
        return Vanished(at.Path());
    case kEntryOtherLink:  // not walked into: a failed entry, nothing created
        return Refused("copy", at.Path(), kLink);
    case kEntryFileLink:
        // Copied by its contents where the run reads only what its user may read anyway.
        if (bElevated) return Refused("copy", at.Path(), kLink);
        nFlags = CFolder::kFollowLink;
        break;
    case kEntryFile:
        if (bElevated) nFlags = CFolder::kChecked | CFolder::kSingleLink;
        break;
    case kEntryFolder:
        return CopyFolder(at, pInside, tx);
    }
    return CopyListedFile(at, nFlags, wait, tx, bSourcesGo && kind == kEntryFile);
}

// Depth first, each folder before its entries, which come in the order of its listing; then,
// when every entry is written, they all move in, or nothing does.
BOOL CopyWalk(const char* pszSource, const char* pszTarget, const CopyHook* pHook, const InsideSource* pInside,
              const WalkRules& rules) {
    CopyTransaction tx(pszTarget, pHook);
    // The elevated relaunch writes no installation that its user could have led elsewhere.
    if (rules.bElevated && !HoldInstallation(pszTarget, tx)) return FALSE;
    // The attempt's held staging folder goes once the copy is in (the relaunch leaves it to its
    // waiting run): its files are deleted through the copy's own handles.
    BOOL bSourcesGo = rules.pHeld && !rules.bElevated;
    if (bSourcesGo) tx.KeepSourcesIn(rules.pHeld);
    TreeCursor at("copy", pszSource, pszTarget, TreeCursor::kUserSide);
    HoldWait wait;
    BOOL bResult = FALSE;
    UINT nFlags = rules.bElevated ? 0 : CFolder::kFollowLink;
    switch (at.Start(rules.pszFinalPath, nFlags, HeldFolder(rules))) {
    case kEntryFolder:
        bResult = CopyFolder(at, pInside, tx);
        break;
    case kEntryMissing:  // logged
        break;
    default:
        bResult = CopyOpenFile(at, tx);
        break;
    }
    for (;;) {
        switch (at.Next()) {
        case TreeCursor::kEntry:
            if (!CopyEntry(at, pInside, rules.bElevated, bSourcesGo, wait, tx)) bResult = FALSE;
            break;
        case TreeCursor::kFailed:
            bResult = FALSE;
            break;
        case TreeCursor::kFolderEnd:
            at.Leave();
            break;
        case TreeCursor::kDone:
            if (!bResult) {
                tx.CheckTargets();  // every file in use logged, whatever failed
                tx.Undo();
                LetGoOfInstallation();  // a folder made is gone: the next attempt judges afresh
                return FALSE;
            }
            if (!tx.Commit()) {
                LetGoOfInstallation();
                return FALSE;
            }
            // The staging folder goes next: from then on the new files exist only here. Where
            // the run may not flush the volume (no administrator), the system writes them in time.
            FlushVolumeOf(pszTarget);
            return TRUE;
        }
    }
}

// The entry open at hand deleted through its handle.
BOOL DeleteOpenEntry(TreeCursor& at) {
    BOOL bOk = Logged(at.Entry().Delete(), "remove", at.Path());
    at.Entry().Close();
    return bOk;
}

// The listed entry at hand opened, checked and deleted through its handle, afresh on each try:
// 0, kRefusedStep, or the system's error.
DWORD OpenAndDelete(TreeCursor& at) {
    if (!at.OpenEntry(CFolder::kChecked)) return at.RefusedWhy() ? kRefusedStep : StepError();
    DWORD dwError = at.Entry().Delete() ? 0 : StepError();
    at.Entry().Close();
    return dwError;
}

// A result of the removal, logged when it failed.
BOOL LoggedRemove(DWORD dwError, const char* pszPath) {
    if (dwError) RecordFailedEntry("remove", pszPath, ShownError(dwError));
    return dwError == 0;
}

// The removal's listed entry at hand: a file or a link itself (never what it leads to) opened,
// checked and deleted, a folder entered (and deleted at its end).
BOOL RemoveEntry(TreeCursor& at, HoldWait& wait) {
    DWORD64 cbSize = 0;
    EntryKind kind = at.ListedKind(&cbSize);
    if (kind == kEntryMissing) return Vanished(at.Path());
    if (kind == kEntryFolder) return at.Enter();
    // Where the platform cannot open a link as itself, it is refused and stays.
    DWORD dwError = wait.Run([&] { return OpenAndDelete(at); }, kWaitSharing, "remove", at.Path(), "gone");
    if (dwError == kRefusedStep) return Refused("remove", at.Path(), at.RefusedWhy());
    return LoggedRemove(dwError, at.Path());
}

// The folder at its end deleted. A folder that an entry failed in is truly not empty, and once
// one has failed the walk cannot tell which those are, so "not empty" (deletes still pending
// while another program holds the files) is waited out only while nothing has failed.
BOOL RemoveEndedFolder(TreeCursor& at, BOOL bNothingFailed, HoldWait& wait) {
    UINT nHolds = kWaitSharing | (bNothingFailed ? kWaitPending : 0);
    CFolder& folder = at.Folder();
    DWORD dwError = wait.Run([&] { return folder.Delete() ? 0 : StepError(); }, nHolds, "remove", at.Path(), "gone");
    return LoggedRemove(dwError, at.Path());
}

// Depth first, each folder after its entries, which come in the order of its listing.
BOOL RemoveWalk(const char* pszPath, const WalkRules& rules) {
    TreeCursor at("remove", pszPath, nullptr, CFolder::kDelete);
    HoldWait wait;
    BOOL bResult = FALSE;
    switch (at.Start(rules.pszFinalPath, 0, HeldFolder(rules))) {
    case kEntryFolder:
        // Once the folder itself may go (a program that stands in it keeps it whole): the files
        // that the copy kept open go first, through those handles, and the walk then meets only
        // folders, and whatever did not go that way.
        if (rules.pHeld) rules.pHeld->DeleteKeptFiles();
        bResult = at.Enter();
        break;
    case kEntryMissing:  // logged
        break;
    default:
        bResult = DeleteOpenEntry(at);
        break;
    }
    for (;;) {
        switch (at.Next()) {
        case TreeCursor::kEntry:
            if (!RemoveEntry(at, wait)) bResult = FALSE;
            break;
        case TreeCursor::kFailed:
            bResult = FALSE;
            break;
        case TreeCursor::kFolderEnd:
            // Always, also after a failed entry, and while the listing is still open.
            if (!RemoveEndedFolder(at, bResult, wait)) bResult = FALSE;
            at.Leave();
            break;
        case TreeCursor::kDone:
            return bResult;
        }
    }
}

const WalkRules kAnyTree = {FALSE, nullptr};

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

BOOL CopyTree(const char* pszSource, const char* pszTarget, const CopyHook* pHook, const WalkRules* pRules) {
    const WalkRules& rules = pRules ? *pRules : kAnyTree;
    // Checked once, here: a copy into itself would walk its own output, and removing the
    // source afterwards would take the target with it. A held source was judged against the
    // target by the identities of open handles; otherwise the check goes by the paths and
    // ignores trailing separators, so it needs no trim; the walk trims both paths once.
    StagingPlace place = !rules.pHeld ? kPlaceUnknown : rules.pHeld->Place();
    if (rules.pHeld ? place == kPlaceHolds : FolderHolds(pszSource, pszTarget) != FALSE)
        return Refused("copy", pszTarget, "the target lies within the source");
    if (rules.pHeld && place == kPlaceUnknown)
        return Refused("copy", pszTarget, "where the source lies against the target cannot be told");
    // A source inside the target (an update staged inside the installation) is kept whole.
    InsideSource inside = {pszSource, rules.pHeld};
    bool bInside = rules.pHeld ? place == kPlaceInside : FolderHolds(pszTarget, pszSource) != FALSE;
    return CopyWalk(pszSource, pszTarget, pHook, bInside ? &inside : nullptr, rules);
}

BOOL RemoveTree(const char* pszPath, const WalkRules* pRules) {
    const WalkRules& rules = pRules ? *pRules : kAnyTree;
    // As rm refuses "/": whatever the caller meant, a whole volume is never emptied. Checked
    // once, here, in any spelling, and by the held folder's own handle: the walk below meets no root.
    if (IsVolumeRoot(pszPath) || (rules.pHeld && rules.pHeld->IsVolumeRoot()))
        return Refused("remove", pszPath, "a volume root");
    if (!RemoveWalk(pszPath, rules)) return FALSE;
    // Wine takes a folder's delete while a file in it is still pending, and the folder then
    // stays when its handle closes: a tree still there did not go. A held folder goes only once
    // its last handle closes, so the hold lets go first, and what its path names now is that
    // folder only by its identity.
    if (!rules.pHeld) {
        if (ExamineEntry(pszPath) != kEntryMissing) return Refused("remove", pszPath, "still there after its removal");
        return TRUE;
    }
    CString strKey = rules.pHeld->Key();
    rules.pHeld->Close();
    if (ExamineEntry(pszPath) != kEntryMissing && strcmp(FolderKey(pszPath), strKey) == 0)
        return Refused("remove", pszPath, "still there after its removal");
    return TRUE;
}
