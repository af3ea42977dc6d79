#include "CopyTransaction.h"

#include "RunAs.h"

#include <new>

#include "Elevation.h"
#include "FileReplace.h"
#include "FileSystem.h"
#include "HoldWait.h"
#include "Log.h"
#include "Memory.h"

// Our names are "+orvex" and a number: short, so that a target's longest name still has room
// beside it, and with a "+", which no 8.3 short name holds, so that none is another file's
// short name. Each is created or renamed to only while nothing has it (CREATE_NEW, a rename
// that replaces nothing); a name taken goes on to the next number.

// One entry that the attempt made, newest first: a folder, or a staged file with its new
// file's name and, once moved aside, its old file's. Each file is held open from its check or
// its writing on, so that each later step is one call through the handle, on the very file
// that was written or checked: the new file until it is in, the old one until it goes or is
// put back. Past kMaxHeld handles (half of them for new files), or once the system has no
// handle to spare, a file is opened again by its name where it is needed.
struct StagedEntry {
    StagedEntry* pOlder;
    CString strSource;  // empty for a folder
    CString strTarget;
    DWORD nNew;          // the new file's number; 0 for a folder, or a file not written
    DWORD nAside;        // the old file's number once it is aside; 0 while it is in place, or for none
    BOOL bIn;            // the new file has its target's name
    BOOL bImage;         // the target is this program's running image
    CFolder newFile;
    CFolder oldFile;
};

namespace {
const char kPrefix[] = "+orvex";
const int kPrefixLength = sizeof kPrefix - 1;
const DWORD kNameTries = 100000;
// Under Wine each handle is a descriptor in the server, which has one limit for them all.
const DWORD kMaxHeld = 16384;

// Where the name of a path starts, by character: in a double-byte code page the second byte of
// a character may be a backslash.
int NameStart(const char* psz) {
    int n = 0;
    while (psz[n]) n++;
    return LastPathSeparator(psz, n) + 1;
}

// Our name numbered n in the folder of pszTarget.
CString OwnPath(const char* pszTarget, DWORD n) {
    CString strNumber;
    strNumber.Format("%s%d", kPrefix, (int)n);
    return CString(pszTarget).Left(NameStart(pszTarget)) + strNumber;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 'a' - 'A') : c; }
}  // namespace

BOOL IsOwnName(const char* pszName) {
    for (int i = 0; i < kPrefixLength; i++)
        if (AsciiLower(pszName[i]) != kPrefix[i]) return FALSE;
    const char* p = pszName + kPrefixLength;
    if (!*p) return FALSE;
    for (; *p; p++)
        if (*p < '0' || *p > '9') return FALSE;
    return TRUE;
}

BOOL IsFoldedName(const char* pszName) {
    if (!*pszName) return FALSE;
    for (const char* p = pszName; *p; p++)
        if (*p != '.' && *p != ' ') return FALSE;
    return TRUE;
}

namespace {
// Every file of ours in the folder removed, in one listing of it: each opened relative to the
// folder's handle, checked to be the listed entry, and deleted through its handle (asking by
// path for each would list the folder again for each file).
void RemoveOwnFilesIn(const CString& strFolder) {
    CFolder folder;
    if (!folder.OpenFolder(strFolder)) return;  // a folder not there holds nothing of ours
    CFolder::Entry e;
    while (folder.Next(&e)) {
        if (e.kind != kEntryFile || !IsOwnName(e.szName)) continue;
        CString strPath = strFolder + "\\" + e.szName;
        CFolder file;
        if (file.OpenChild(folder, e, CFolder::kDelete | CFolder::kChecked) && file.Delete()) continue;
        DWORD dwError = LastSystemError();
        file.Close();
        // A read-only old file, where the system cannot delete one as it is.
        if (ClearOwnAttributes(strPath) && RemoveOwnFile(strPath)) continue;
        LogFailure("remove", strPath, dwError);
    }
}

// Whether the system may be asked to remove pszPath at the next restart: that needs an
// administrator and fails on a share, and the path is looked up again at boot, so only a file
// that lies in the installation itself (no link on the way) on a local volume.
bool MayRemoveAtRestart(const char* pszPath, const char* pszRoot) {
    CString strFolder(pszPath);
    strFolder = strFolder.Left(LastPathSeparator(pszPath, strFolder.GetLength()));
    return pszRoot && IsProcessElevated() && FolderHolds(pszRoot, strFolder) && IsOnLocalVolume(pszPath);
}

// An old file aside removed once the attempt has succeeded: through its handle, held or opened
// again by its name as the target was. A read-only one goes once its attributes are cleared;
// this program's running image cannot go while it runs, so a restart removes it, or a later run.
void DropAside(CFolder& file, const CString& strPath, BOOL bImage, const char* pszRoot) {
    BOOL bGone = (file.IsOpen() || file.OpenTarget(strPath, TRUE)) && file.Delete();
    DWORD dwError = bGone ? 0 : LastSystemError();
    file.Close();
    if (bGone || (ClearOwnAttributes(strPath) && RemoveOwnFile(strPath))) return;
    if (bImage && MayRemoveAtRestart(strPath, pszRoot) && RemoveAtRestart(strPath)) {
        LogLine("removed at the next restart: %s", (const char*)strPath);
        return;
    }
    if (bImage) {
        LogLine("still running: %s: a later update removes it", (const char*)strPath);
        return;
    }
    LogFailure("remove", strPath, dwError);
}
}  // namespace

CopyTransaction::CopyTransaction(const char* pszRoot)
    : m_pNewest(nullptr), m_nNextName(1), m_nHeld(0), m_nMaxHeld(kMaxHeld), m_strRoot(pszRoot ? pszRoot : "") {}

CopyTransaction::~CopyTransaction() { Undo(); }

StagedEntry* CopyTransaction::Keep(const char* pszSource, const char* pszTarget) {
    // Not the framework's allocation, which ends the process: a copy that runs out of memory
    // is a failed copy.
    void* pMemory = TryAllocate(sizeof(StagedEntry));
    if (!pMemory) {
        LogRefusal("copy", pszTarget, "not enough memory");
        return nullptr;
    }
    StagedEntry* p = new (pMemory) StagedEntry{m_pNewest, pszSource, pszTarget, 0, 0, FALSE, FALSE, {}, {}};
    m_pNewest = p;
    return p;
}

BOOL CopyTransaction::AddFolder(const char* pszFolder) {
    if (Keep("", pszFolder)) return TRUE;
    RemoveOwnFolder(pszFolder);  // not kept, so it goes at once
    return FALSE;
}

void CopyTransaction::ClearLeftovers(const char* pszFolder) { RemoveOwnFilesIn(pszFolder); }

BOOL CopyTransaction::StageFile(CFolder& source, const char* pszSource, const char* pszTarget) {
    // Kept before anything is written, so that no new file is ever left untold.
    StagedEntry* p = Keep(pszSource, pszTarget);
    if (!p) return FALSE;
    for (DWORD nTry = 0; nTry < kNameTries; nTry++) {
        DWORD n = m_nNextName++;
        // Half of the handles, so that as many old files may be held beside them.
        BOOL bHold = m_nHeld < m_nMaxHeld / 2;
        if (source.CopyToNew(OwnPath(pszTarget, n), bHold ? &p->newFile : nullptr)) {
            p->nNew = n;
            if (bHold) m_nHeld++;
            return TRUE;
        }
        DWORD dwError = LastSystemError();
        if (bHold && IsOutOfHandles(dwError)) {
            ReleaseHeld();
            m_nNextName--;  // nothing was made under it
            continue;
        }
        if (!IsNameTaken(dwError)) {
            RecordFailedEntry("copy", pszTarget, dwError, CString(pszSource) + " -> " + pszTarget);
            return FALSE;
        }
    }
    LogRefusal("copy", CString(pszSource) + " -> " + pszTarget, "no name of our own is free beside it");
    return FALSE;
}

BOOL CopyTransaction::IsOwnImage(const char* pszTarget) {
    if (m_strImage.IsEmpty()) m_strImage = RunningImagePath();
    const char* pszImage = m_strImage;
    return !m_strImage.IsEmpty() && PathTextsEqual(pszImage + NameStart(pszImage), pszTarget + NameStart(pszTarget)) &&
           IsSameFile(pszImage, pszTarget);
}

// The old file opened as MoveAside needs it. This program's running image is held for a moment
// by the waiting run that started this relaunch, until its start is through: that sharing
// violation is waited out as another program's short hold.
TargetState CopyTransaction::OpenOld(StagedEntry& e) {
    if (!e.bImage) return OpenTarget(e.oldFile, e.strTarget, FALSE);
    TargetState state = kTargetRefused;
    HoldWait wait;
    // A last refusal leaves its error: the pauses make no call that sets one.
    wait.Run(
        [&] {
            state = OpenTarget(e.oldFile, e.strTarget, TRUE);
            return state == kTargetRefused ? LastSystemError() : (DWORD)0;
        },
        kWaitSharing, "copy", e.strTarget, "opened");
    return state;
}

// The system has no handle to spare: every file held so far lets go of its handle, and none
// is held from now on.
void CopyTransaction::ReleaseHeld() {
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        p->newFile.Close();
        p->oldFile.Close();
    }
    m_nHeld = 0;
    m_nMaxHeld = 0;
}

// The old file of one target opened as a copy over it would open it (see MoveAllAside) and
// renamed aside through that handle under a name of our own; held for its removal while
// there are handles to spare.
TargetState CopyTransaction::MoveAside(StagedEntry& e) {
    TargetState state = OpenOld(e);
    if (state == kTargetRefused && IsOutOfHandles(LastSystemError()) && m_nMaxHeld) {
        ReleaseHeld();
        state = OpenOld(e);
    }
    if (state != kTargetReady) return state;
    for (DWORD nTry = 0; nTry < kNameTries; nTry++) {
        DWORD n = m_nNextName++;
        if (e.oldFile.RenameTo(OwnPath(e.strTarget, n))) {
            e.nAside = n;
            if (m_nHeld < m_nMaxHeld) m_nHeld++;
            else e.oldFile.Close();  // opened again by its name when it goes
            return kTargetReady;
        }
        if (!IsNameTaken(LastSystemError())) break;
    }
    e.oldFile.Close();  // the refusal's error stays
    return kTargetRefused;
}

// Each target is opened as a copy over it would open it, so that a file in use fails as it did
// (32 or 33), and then renamed aside; only this program's own image, which a rename may move
// aside while it runs, is opened for that alone. Once one is refused, the rest are only
// opened, so that every refused one is logged, and nothing more moves.
BOOL CopyTransaction::MoveAllAside() {
    BOOL bAll = TRUE;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        if (!p->nNew) continue;
        p->bImage = IsOwnImage(p->strTarget);
        TargetState state = bAll ? MoveAside(*p) : CheckTarget(p->strTarget, p->bImage);
        if (state == kTargetRefused) {
            RecordFailedEntry("copy", p->strTarget, LastSystemError(), p->strSource + " -> " + p->strTarget);
            bAll = FALSE;
        }
    }
    return bAll;
}

// The new file renamed to its target's name through its handle (held, or opened again by its
// name as its target was, for the rename alone), and let go: once it is in, nothing more is
// done through it.
BOOL CopyTransaction::MoveIn(StagedEntry& e) {
    CString strNew = OwnPath(e.strTarget, e.nNew);
    BOOL bHeld = e.newFile.IsOpen();
    BOOL bIn = (bHeld || e.newFile.OpenTarget(strNew, TRUE)) && e.newFile.RenameTo(e.strTarget);
    if (bIn) e.bIn = TRUE;
    // A write that the system reports only as the file closes fails the file.
    if (!e.newFile.Close() && bIn) bIn = FALSE;
    if (bHeld) m_nHeld--;
    if (!bIn) RecordFailedEntry("copy", e.strTarget, LastSystemError(), e.strSource + " -> " + e.strTarget);
    return bIn;
}

// One entry back as it was before the attempt: the new file out under its own name and
// removed, the old one back under its name, a new folder removed.
void CopyTransaction::PutBack(StagedEntry& e) {
    if (!e.nNew && e.strSource.IsEmpty()) {
        if (RemoveOwnFolder(e.strTarget)) return;
        // A folder refused on its handle has no error of the system's to tell.
        DWORD dwError = LastSystemError();
        if (dwError) LogFailure("restore", e.strTarget, dwError);
        else LogRefusal("restore", e.strTarget, "not the folder that the attempt made");
        return;
    }
    if (!e.nNew) return;
    CString strNew = OwnPath(e.strTarget, e.nNew);
    if (e.bIn && !RenameEntry(e.strTarget, strNew)) {
        LogFailure("restore", e.strTarget, LastSystemError());
        return;
    }
    e.bIn = FALSE;
    if (e.nAside) {
        CString strAside = OwnPath(e.strTarget, e.nAside);
        BOOL bBack = e.oldFile.IsOpen() ? e.oldFile.RenameTo(e.strTarget) : RenameEntry(strAside, e.strTarget);
        if (!bBack) LogFailure("restore", e.strTarget, LastSystemError());
        e.nAside = 0;
    }
    e.oldFile.Close();
    // Through its handle where it is held; else, or where that fails, by its name.
    BOOL bGone = e.newFile.IsOpen() && e.newFile.Delete();
    e.newFile.Close();
    if (!bGone && !RemoveOwnFile(strNew)) LogFailure("remove", strNew, LastSystemError());
}

void CopyTransaction::DropAsides() {
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder)
        if (p->nAside) DropAside(p->oldFile, OwnPath(p->strTarget, p->nAside), p->bImage, m_strRoot.IsEmpty() ? nullptr : (const char*)m_strRoot);
}

BOOL CopyTransaction::Commit() {
    BOOL bIn = MoveAllAside();
    for (StagedEntry* p = m_pNewest; bIn && p; p = p->pOlder)
        if (p->nNew && !MoveIn(*p)) bIn = FALSE;
    if (!bIn) {
        Undo();
        return FALSE;
    }
    DropAsides();
    Free();
    return TRUE;
}

void CopyTransaction::Undo() {
    // Newest first: a folder's files go before it, and an inner folder before its outer one.
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) PutBack(*p);
    Free();
}

void CopyTransaction::Free() {
    while (m_pNewest) {
        StagedEntry* p = m_pNewest;
        m_pNewest = p->pOlder;
        p->~StagedEntry();
        FreeAllocation(p);
    }
    m_nHeld = 0;
}
