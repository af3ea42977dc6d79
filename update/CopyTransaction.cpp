#include "CopyTransaction.h"

#include "RunAs.h"
#include "StagingHold.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Elevation.h"
#include "FileReplace.h"
#include "FileSystem.h"
#include "HoldWait.h"
#include "Log.h"
#include "Memory.h"
#include "TreeWalk.h"
#include "Workers.h"

// Our names are "+orvex" and a number: short, so that a target's longest name still has room
// beside it, and with a "+", which no 8.3 short name holds, so that none is another file's
// short name. Each is created or renamed to only while nothing has it (CREATE_NEW, a rename
// or a link that replaces nothing); a name taken goes on to the next number. The journal is
// "+orvexjournal" in the installation, and "+orvexundo" once its attempt is being undone.

// One entry that the attempt made, newest first: a folder, or a staged file with its new file's
// name, and for a file that it replaces the numbers of the old file's second name (a hard link)
// and of the name that it moves aside to where it cannot be replaced in one step. Each file is
// held open from its check or its writing on while handles allow, so that each later step is
// one call through the handle on the very file that was written or checked.
struct StagedEntry {
    StagedEntry* pOlder;
    CString strSource;  // empty for a folder
    CString strTarget;
    DWORD64 cbSize;
    DWORD nNew;    // the new file's number once written; 0 for a folder, or a file not written
    DWORD nLink;   // the old file's second name, once made; 0: none
    DWORD nAside;  // where the old file moves in two steps; 0: there is no old file
    BOOL bIn;      // the new file has its target's name
    BOOL bAside;   // the old file is aside
    BOOL bImage;   // the target is this program's running image
    BOOL bSourceGoes;  // source may stay open once written, to be deleted through its handle
    DWORD64 nNumber;  // the old file's number, as its check found it; 0: not known
    CFolder source;   // the staged file, kept open until its new file is written
    CFolder newFile;
    CFolder oldFile;
    // What a pass that takes the files at once found for this one, for its end to act on in
    // the walk's order.
    BOOL bToCheck;      // the target is still to be checked
    TargetState state;  // what the check found
    DWORD dwError;      // the step's error; 0: done
    BOOL bAlone;        // no handle was left: the step is done again once held handles are let go
    BOOL bFailed;       // the step failed, with dwError
    BOOL bRechecked;    // its folder's listing, taken once its check handle closed, showed the checked file
    BOOL bQueued;       // its check was handed to the threads that check while the walk goes on
    BOOL bLinkLater;    // a read-only old file: its second name waits until every file is written
};

namespace {
const char kPrefix[] = "+orvex";
const int kPrefixLength = sizeof kPrefix - 1;
const char kJournalName[] = "+orvexjournal";
const char kUndoName[] = "+orvexundo";
const char kJournalHead[] = "ORVEX update journal 1\n";
const DWORD kNameTries = 100000;
// Under Wine each handle is a descriptor in the server, which has one limit for them all.
const DWORD kMaxHeld = 16384;
// A journal is a line for each file: far below this.
const DWORD64 kMaxJournalBytes = 64 * 1024 * 1024;

// The journal's kinds of change.
const char kChangeFolder = 'D';
const char kChangeAdded = 'A';
const char kChangeReplaced = 'R';

// Set once a journal could not be read whole: what it names cannot be told, so this run
// removes no leftover of ours.
BOOL g_bKeepLeftovers = FALSE;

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

bool NamesEqualNoCase(const char* pszA, const char* pszB) {
    for (; *pszA && *pszB; pszA++, pszB++)
        if (AsciiLower(*pszA) != AsciiLower(*pszB)) return false;
    return *pszA == *pszB;
}

// Whether two texts are the same bytes.
bool SameText(const char* pszA, const char* pszB) {
    for (; *pszA && *pszA == *pszB; pszA++, pszB++) {
    }
    return *pszA == *pszB;
}

// n as eight hexadecimal digits (Format knows no %x).
CString Hex8(DWORD n) {
    char sz[9];
    for (int i = 7; i >= 0; i--, n >>= 4) sz[i] = "0123456789abcdef"[n & 15];
    sz[8] = 0;
    return CString(sz);
}

// A journal line's kind as text.
const char* KindText(char kind) { return kind == kChangeFolder ? "D" : kind == kChangeAdded ? "A" : "R"; }

bool IsJournalName(const char* pszName) { return NamesEqualNoCase(pszName, kJournalName) || NamesEqualNoCase(pszName, kUndoName); }
}  // namespace

BOOL IsOwnName(const char* pszName) {
    if (IsJournalName(pszName)) return TRUE;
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
// path for each would list the folder again for each file). A journal is never one of them.
BOOL RemoveOwnFilesIn(const CString& strFolder) {
    if (g_bKeepLeftovers) return FALSE;
    CFolder folder;
    if (!folder.OpenFolder(strFolder)) return FALSE;  // a folder not there holds nothing of ours
    CFolder::Entry e;
    while (folder.Next(&e)) {
        if (e.kind != kEntryFile || !IsOwnName(e.szName) || IsJournalName(e.szName)) continue;
        CString strPath = strFolder + "\\" + e.szName;
        CFolder file;
        if (file.OpenChild(folder, e, CFolder::kDelete | CFolder::kChecked) && file.Delete()) continue;
        DWORD dwError = LastSystemError();
        file.Close();
        // A read-only old file, where the system cannot delete one as it is.
        if (ClearOwnAttributes(strPath) && RemoveOwnFile(strPath)) continue;
        LogFailure("remove", strPath, dwError);
    }
    return TRUE;
}

// Whether the system may be asked to remove pszPath at the next restart: that needs an
// administrator and fails on a share, and the path is looked up again at boot, so only a file
// that lies in the installation itself (no link on the way) on a local volume.
bool MayRemoveAtRestart(const char* pszPath, const char* pszRoot) {
    CString strFolder(pszPath);
    strFolder = strFolder.Left(LastPathSeparator(pszPath, strFolder.GetLength()));
    return pszRoot && IsProcessElevated() && FolderHolds(pszRoot, strFolder) && IsOnLocalVolume(pszPath);
}

// An old file's copy of ours removed once the attempt has succeeded: through its handle where
// it is held, else by its name in one open that deletes it as it closes (under Wine an open, a
// delete and a close are three requests to the server; this is two). A read-only one goes once
// its attributes are cleared; this program's running image cannot go while it runs, so a
// restart removes it, or a later run.
void DropOldAgain(const CString& strPath, DWORD dwError, BOOL bImage, const char* pszRoot);

void DropOld(CFolder& file, const CString& strPath, BOOL bImage, const char* pszRoot) {
    BOOL bGone = file.IsOpen() ? file.Delete() : file.OpenToDelete(strPath);
    DWORD dwError = bGone ? 0 : LastSystemError();
    file.Close();
    if (!bGone) DropOldAgain(strPath, dwError, bImage, pszRoot);
}

// The rest of DropOld, for a copy that its delete (refused with dwError) left.
void DropOldAgain(const CString& strPath, DWORD dwError, BOOL bImage, const char* pszRoot) {
    if (ClearOwnAttributes(strPath) && RemoveOwnFile(strPath)) return;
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

bool Exists(const char* pszPath) { return ExamineEntry(pszPath) != kEntryMissing; }

// One change that a journal lists: what a target becomes, by the numbers of our names beside it.
struct Change {
    Change* pNext;
    char kind;
    DWORD nNew;
    DWORD nLink;
    DWORD nAside;
    CString strTarget;
};

class ChangeList {
public:
    ChangeList() : m_pFirst(nullptr), m_pLast(nullptr) {}
    ~ChangeList() {
        while (m_pFirst) {
            Change* p = m_pFirst;
            m_pFirst = p->pNext;
            p->~Change();
            FreeAllocation(p);
        }
    }
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;
    BOOL Add(char kind, DWORD nNew, DWORD nLink, DWORD nAside, const CString& strTarget) {
        void* pMemory = TryAllocate(sizeof(Change));
        if (!pMemory) return FALSE;
        Change* p = new (pMemory) Change{nullptr, kind, nNew, nLink, nAside, strTarget};
        (m_pLast ? m_pLast->pNext : m_pFirst) = p;
        m_pLast = p;
        return TRUE;
    }
    Change* First() const { return m_pFirst; }

private:
    Change* m_pFirst;
    Change* m_pLast;
};

// A step of a journal's change: FALSE, logged with the system's error, when refused.
BOOL Stepped(BOOL bOk, const char* pszOperation, const char* pszPath) {
    if (!bOk) RecordFailedEntry(pszOperation, pszPath, LastSystemError());
    return bOk;
}

BOOL Removed(const CString& strPath) { return Stepped(RemoveOwnFile(strPath), "remove", strPath); }

// Where a change's new file is, as the names show it while its attempt goes forward (it removes
// nothing of ours before its journal goes).
enum NewPlace { kNewMissing, kNewBeside, kNewIn, kNewInCopyGone };

NewPlace WhereNew(const Change& c) {
    if (c.kind == kChangeFolder) return kNewIn;
    if (Exists(OwnPath(c.strTarget, c.nNew))) return kNewBeside;
    if (!Exists(c.strTarget)) return kNewMissing;
    if (c.kind == kChangeAdded) return kNewIn;
    CString strLink = c.nLink ? OwnPath(c.strTarget, c.nLink) : CString();
    // Where the old file's second name is still the target's file, the new one never went in.
    if (c.nLink && Exists(strLink)) return IsSameFileInFolder(c.strTarget, strLink) ? kNewMissing : kNewIn;
    if (Exists(OwnPath(c.strTarget, c.nAside))) return kNewIn;
    return kNewInCopyGone;
}

// A change's new file moved in, from the installation alone: over the target in one step where
// the old file has its second name, else the old file aside first.
BOOL FinishChange(const Change& c) {
    CString strNew = OwnPath(c.strTarget, c.nNew);
    if (c.kind == kChangeAdded || !Exists(c.strTarget)) return Stepped(RenameEntry(strNew, c.strTarget), "copy", c.strTarget);
    CString strLink = c.nLink ? OwnPath(c.strTarget, c.nLink) : CString();
    if (c.nLink && Exists(strLink) && IsSameFileInFolder(c.strTarget, strLink) && ReplaceEntry(strNew, c.strTarget)) return TRUE;
    return Stepped(RenameEntry(c.strTarget, OwnPath(c.strTarget, c.nAside)), "copy", c.strTarget) &&
           Stepped(RenameEntry(strNew, c.strTarget), "copy", c.strTarget);
}

// The old file at strFrom put back over the target, whose new file first gets our name strOut
// (a link), so that neither name is ever missing: a next run that meets the change again finds
// the new file beside its target and removes it. Where no link can be made, or the one-step
// rename is refused (a read-only or held target), in two steps.
BOOL PutOver(const CString& strFrom, const CString& strTarget, const CString& strOut) {
    if (!Exists(strTarget)) return Stepped(RenameEntry(strFrom, strTarget), "restore", strTarget);
    // A cut after the link: it is there already.
    BOOL bKept = (Exists(strOut) && IsSameFileInFolder(strTarget, strOut)) || LinkEntry(strTarget, strOut);
    if (bKept && ReplaceEntry(strFrom, strTarget)) return TRUE;
    if (bKept && !Removed(strOut)) return FALSE;
    return Stepped(RenameEntry(strTarget, strOut), "restore", strTarget) &&
           Stepped(RenameEntry(strFrom, strTarget), "restore", strTarget);
}

// One change undone from the installation alone, whatever step its attempt reached: the old
// file back under its name, the new file and our other names removed. Done again after a cut,
// it goes on from where the names show it stopped.
BOOL UndoChange(const Change& c) {
    CString strNew = OwnPath(c.strTarget, c.nNew);
    if (c.kind == kChangeFolder) {
        // A folder that cannot go loses no file: logged, and the undo goes on.
        if (Exists(c.strTarget) && !RemoveOwnFolder(c.strTarget)) LogFailure("remove", c.strTarget, LastSystemError());
        return TRUE;
    }
    if (c.kind == kChangeAdded) {
        if (Exists(strNew)) return Removed(strNew);
        return !Exists(c.strTarget) || Removed(c.strTarget);
    }
    CString strLink = c.nLink ? OwnPath(c.strTarget, c.nLink) : CString();
    CString strAside = OwnPath(c.strTarget, c.nAside);
    BOOL bLink = c.nLink && Exists(strLink);
    BOOL bAside = Exists(strAside);
    // The new file's name of ours may be a second name that an undo cut off gave it.
    BOOL bNewIn = Exists(strNew) && Exists(c.strTarget) && IsSameFileInFolder(c.strTarget, strNew);
    if (Exists(strNew) && !bNewIn) {
        // Never in: the old file is under its name, or aside.
        if (!Exists(c.strTarget) && bAside && !Stepped(RenameEntry(strAside, c.strTarget), "restore", c.strTarget))
            return FALSE;
        if (!Removed(strNew)) return FALSE;
        return !bLink || !IsSameFileInFolder(c.strTarget, strLink) || Removed(strLink);
    }
    // The new file never went in (it has gone since): the old one is under its name.
    if (bLink && IsSameFileInFolder(c.strTarget, strLink)) return Removed(strLink);
    if (!bLink && !bAside) {
        LogLine("no copy of the old file is left; kept as it is: %s", (const char*)c.strTarget);
        return TRUE;
    }
    if (!PutOver(bLink ? strLink : strAside, c.strTarget, strNew)) return FALSE;
    // The old file's other name of ours, where it had both.
    if (bLink && bAside && IsSameFileInFolder(c.strTarget, strAside) && !Removed(strAside)) return FALSE;
    return !Exists(strNew) || Removed(strNew);
}

// The old files' copies that the changes name, removed once the commit is whole.
void DropCopies(const ChangeList& changes) {
    for (const Change* p = changes.First(); p; p = p->pNext) {
        if (p->kind != kChangeReplaced) continue;
        const DWORD anCopies[] = {p->nLink, p->nAside};
        for (DWORD n : anCopies) {
            CString strCopy = n ? OwnPath(p->strTarget, n) : CString();
            if (n && Exists(strCopy) && !RemoveOwnFile(strCopy)) LogFailure("remove", strCopy, LastSystemError());
        }
    }
}

// Every change undone, then the journal at strJournal removed; FALSE, with it kept, when one
// could not be.
BOOL UndoAll(const ChangeList& changes, const CString& strJournal) {
    BOOL bAll = TRUE;
    for (const Change* p = changes.First(); p; p = p->pNext)
        if (!UndoChange(*p)) bAll = FALSE;
    if (!bAll) return FALSE;
    return Stepped(RemoveJournalFile(strJournal), "remove", strJournal);
}

// Every change finished, the journal removed, then the old files' copies; where a copy has gone,
// nothing that the journal names is removed.
BOOL FinishAll(const ChangeList& changes, const CString& strJournal) {
    BOOL bCopyGone = FALSE;
    for (const Change* p = changes.First(); p; p = p->pNext) {
        NewPlace place = WhereNew(*p);
        if (place == kNewInCopyGone) {
            LogLine("no copy of the old file is left; the new one is kept: %s", (const char*)p->strTarget);
            bCopyGone = TRUE;
        }
        if (place == kNewBeside && !FinishChange(*p)) return FALSE;
    }
    if (!Stepped(RemoveJournalFile(strJournal), "remove", strJournal)) return FALSE;
    if (!bCopyGone) DropCopies(changes);
    return TRUE;
}

// 32-bit FNV-1a of the journal's lines: a journal cut short, or another program's file, fails it.
DWORD JournalSum(const char* p, int cb) {
    DWORD n = 2166136261u;
    for (int i = 0; i < cb; i++) n = (n ^ (BYTE)p[i]) * 16777619u;
    return n;
}

// Whether a journal's relative path stays inside the installation: no empty, "." or ".."
// part, no part of dots and blanks alone, no drive or stream, no name of ours.
bool IsInsidePath(const char* psz) {
    if (!*psz || *psz == '\\') return false;
    const char* pPart = psz;
    for (const char* p = psz;; p++) {
        if (*p == ':' || *p == '/') return false;
        if (*p && *p != '\\') continue;
        CString strPart = CString(pPart).Left((int)(p - pPart));
        if (strPart.IsEmpty() || IsFoldedName(strPart) || IsOwnName(strPart)) return false;
        if (!*p) return true;
        pPart = p + 1;
    }
}

// One journal line ("R 12 13 14 sub\\file") into changes; FALSE when it is not one.
BOOL ParseLine(const char* psz, const CString& strRoot, ChangeList& changes) {
    char kind = psz[0];
    if ((kind != kChangeFolder && kind != kChangeAdded && kind != kChangeReplaced) || psz[1] != ' ') return FALSE;
    DWORD an[3] = {0, 0, 0};
    const char* p = psz + 2;
    for (DWORD& n : an) {
        if (*p < '0' || *p > '9') return FALSE;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (n > 100000000) return FALSE;
            n = n * 10 + (DWORD)(*p - '0');
        }
        if (*p++ != ' ') return FALSE;
    }
    bool bFile = kind != kChangeFolder;
    if (bFile != (an[0] != 0) || (kind == kChangeReplaced) != (an[2] != 0) || (kind != kChangeReplaced && an[1])) return FALSE;
    if (!IsInsidePath(p)) return FALSE;
    return changes.Add(kind, an[0], an[1], an[2], strRoot + "\\" + p);
}

// The journal's text into changes; FALSE when it is not whole or not ours.
BOOL ParseJournal(const char* pText, int cb, const CString& strRoot, ChangeList& changes) {
    int nHead = (int)sizeof kJournalHead - 1;
    if (cb < nHead || !SameText(CString(pText).Left(nHead), kJournalHead)) return FALSE;
    // The last line: "end <lines> <sum>".
    int nEnd = cb - 1;
    if (nEnd < nHead || pText[nEnd] != '\n') return FALSE;
    int nLast = nEnd;
    while (nLast > nHead && pText[nLast - 1] != '\n') nLast--;
    CString strEnd = CString(pText + nLast).Left(nEnd - nLast);
    int nLines = 0;
    for (int i = nHead; i < nLast;) {
        int j = i;
        while (pText[j] != '\n') j++;
        if (!ParseLine(CString(pText + i).Left(j - i), strRoot, changes)) return FALSE;
        nLines++;
        i = j + 1;
    }
    CString strWanted;
    strWanted.Format("end %d ", nLines);
    strWanted += Hex8(JournalSum(pText, nLast));
    return SameText(strEnd, strWanted);
}

// The whole of the file at pszPath; FALSE when it cannot be read, or is larger than a journal is.
BOOL ReadJournal(const char* pszPath, CString& strText) {
    CFolder file;
    if (!file.OpenPath(pszPath, 0) || file.IsFolder() || file.Size() > kMaxJournalBytes) return FALSE;
    int cb = (int)file.Size();
    strText.Preallocate(cb);
    char* p = strText.GetBuffer();
    int nDone = 0;
    while (nDone < cb) {
        DWORD cbRead = 0;
        if (!file.Read(p + nDone, (DWORD)(cb - nDone), &cbRead) || cbRead == 0) return FALSE;
        nDone += (int)cbRead;
    }
    p[cb] = 0;
    // A zero byte is in no journal of ours.
    for (int i = 0; i < cb; i++)
        if (!p[i]) return FALSE;
    strText = CString((const char*)p);
    return TRUE;
}

// The journal at strPath acted on; bUndo: its attempt was being undone.
BOOL ActOnJournal(const CString& strRoot, const CString& strPath, BOOL bUndo, const ChangeList& changes) {
    if (bUndo) {
        LogLine("journal: putting back the old files of a cut-off update: %s", (const char*)strPath);
        return UndoAll(changes, strPath);
    }
    BOOL bAllThere = TRUE;
    for (const Change* p = changes.First(); p && bAllThere; p = p->pNext) bAllThere = WhereNew(*p) != kNewMissing;
    if (bAllThere) {
        LogLine("journal: finishing a cut-off update from the installation: %s", (const char*)strPath);
        return FinishAll(changes, strPath);
    }
    LogLine("journal: a new file is missing; putting back the old files of a cut-off update: %s", (const char*)strPath);
    // Marked first, so that a cut during the undo is undone again.
    CString strUndo = strRoot + "\\" + kUndoName;
    if (!Stepped(ReplaceEntry(strPath, strUndo), "restore", strPath)) return FALSE;
    return UndoAll(changes, strUndo);
}
}  // namespace

BOOL ResumeCutOffCommit(const char* pszRoot) {
    g_bKeepLeftovers = FALSE;
    CString strRoot(pszRoot);
    TrimTrailingSeparator(strRoot);
    // An undo under way comes first: it is the later state of one attempt.
    const BOOL abUndo[] = {TRUE, FALSE};
    for (BOOL bUndo : abUndo) {
        CString strPath = strRoot + "\\" + (bUndo ? kUndoName : kJournalName);
        if (!Exists(strPath)) continue;
        CString strText;
        ChangeList changes;
        if (!ReadJournal(strPath, strText) || !ParseJournal(strText, strText.GetLength(), strRoot, changes)) {
            LogLine("journal: not whole, or not one of ours; nothing changed: %s", (const char*)strPath);
            g_bKeepLeftovers = TRUE;
            continue;
        }
        return ActOnJournal(strRoot, strPath, bUndo, changes);
    }
    return TRUE;
}

namespace {
// The list turned the other way round, in place: newest first becomes oldest first, and back.
StagedEntry* Reversed(StagedEntry* p) {
    StagedEntry* pOut = nullptr;
    while (p) {
        StagedEntry* pNext = p->pOlder;
        p->pOlder = pOut;
        pOut = p;
        p = pNext;
    }
    return pOut;
}

// A write's error where every name of ours beside the target was taken.
const DWORD kNoFreeName = 0xFFFFFFFE;
}  // namespace

CopyTransaction::CopyTransaction(const char* pszRoot, const CopyHook* pHook)
    : m_pNewest(nullptr),
      m_apFiles(nullptr),
      m_nFiles(0),
      m_pHook(pHook),
      m_pSourcesHeld(nullptr),
      m_nNextName(1),
      m_nHeld(0),
      m_nMaxHeld(kMaxHeld),
      m_bStop(false),
      m_checks(CheckQueued, this),
      m_bFailed(FALSE),
      m_bJournal(FALSE),
      m_bMoving(FALSE),
      m_bKept(FALSE),
      m_bNoJournal(pszRoot == nullptr),
      m_replaceForm(kReplacePosix),
      m_strRoot(pszRoot ? pszRoot : "") {
    TrimTrailingSeparator(m_strRoot);
}

CopyTransaction::~CopyTransaction() { Undo(); }

StagedEntry* CopyTransaction::Keep(const char* pszSource, const char* pszTarget) {
    // Not the framework's allocation, which ends the process: a copy that runs out of memory
    // is a failed copy.
    void* pMemory = TryAllocate(sizeof(StagedEntry));
    if (!pMemory) {
        LogRefusal("copy", pszTarget, "not enough memory");
        return nullptr;
    }
    StagedEntry* p = new (pMemory)
        StagedEntry{m_pNewest, pszSource, pszTarget, 0, 0, 0, 0, FALSE, FALSE, FALSE, FALSE, 0, {}, {}, {}, FALSE, kTargetMissing, 0, FALSE, FALSE, FALSE, FALSE, FALSE};
    m_pNewest = p;
    // A new entry makes the passes' list stale.
    if (m_apFiles) FreeAllocation(m_apFiles);
    m_apFiles = nullptr;
    return p;
}

BOOL CopyTransaction::AddFolder(const char* pszFolder) {
    if (Keep("", pszFolder)) return TRUE;
    RemoveOwnFolder(pszFolder);  // not kept, so it goes at once
    return FALSE;
}

BOOL CopyTransaction::ClearLeftovers(const char* pszFolder) { return RemoveOwnFilesIn(pszFolder); }

BOOL CopyTransaction::IsOwnImage(const char* pszTarget) {
    if (m_strImage.IsEmpty()) m_strImage = RunningImagePath();
    const char* pszImage = m_strImage;
    return !m_strImage.IsEmpty() && PathTextsEqual(pszImage + NameStart(pszImage), pszTarget + NameStart(pszTarget)) &&
           IsSameFile(pszImage, pszTarget);
}

// A handle more held, while fewer than nLimit are; safe from several threads at once.
BOOL CopyTransaction::TakeHandle(DWORD nLimit) {
    if (m_nHeld.fetch_add(1) < nLimit) return TRUE;
    m_nHeld--;
    return FALSE;
}

// The files of the list, oldest first (the walk's order), for the passes; FALSE where there is
// no memory for the list: the passes then take the files one by one.
BOOL CopyTransaction::ListFiles() {
    if (m_apFiles) return TRUE;
    DWORD n = 0;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) n += p->strSource.IsEmpty() ? 0 : 1;
    m_apFiles = static_cast<StagedEntry**>(TryAllocate(n * sizeof(StagedEntry*) + 1));
    if (!m_apFiles) return FALSE;
    m_nFiles = n;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder)
        if (!p->strSource.IsEmpty()) m_apFiles[--n] = p;
    return TRUE;
}

// fn(e) for each file: several at once on the workers, or, with no memory for the list, one
// by one, newest first. Either way in no order that fn may count on.
template <class F>
void CopyTransaction::EachFile(F&& fn) {
    m_bStop = false;
    if (!ListFiles()) {
        for (StagedEntry* p = m_pNewest; p; p = p->pOlder)
            if (!p->strSource.IsEmpty()) fn(*p);
        return;
    }
    ForEachOnWorkers(m_nFiles, [&](DWORD i) {
        if (!m_bStop) fn(*m_apFiles[i]);
    });
}

// The old file opened as a copy over it would open it, so that a file in use fails as it did
// (32 or 33). This program's running image is opened for renaming alone, and is held for a
// moment by the waiting run that started this relaunch, until its start is through: that
// sharing violation is waited out as another program's short hold.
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

// The system has no handle to spare: every new and old file held so far lets go of its handle,
// and none is held from now on; so do the staged files already written (the removal opens them
// again). Those still to be written stay, since they are still to be read.
void CopyTransaction::ReleaseHeld() {
    DWORD nSources = 0;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        p->newFile.Close();
        p->oldFile.Close();
        if (p->nNew) p->source.Close();
        if (p->source.IsOpen()) nSources++;
    }
    m_nHeld = nSources;
    m_nMaxHeld = 0;
}

// What a check found, taken: a refusal logged, FALSE; a file that is there to be replaced
// numbered for where it may move aside.
BOOL CopyTransaction::TakeCheck(StagedEntry& e) {
    if (e.state == kTargetRefused) {
        RecordFailedEntry("copy", e.strTarget, e.dwError, e.strSource + " -> " + e.strTarget);
        return FALSE;
    }
    if (e.state == kTargetReady) e.nAside = m_nNextName++;
    return TRUE;
}

// The target checked before anything is written for it; held, while a quarter of the handles
// is left for that, until its rename; its second name made meanwhile. Refused: logged, and FALSE.
BOOL CopyTransaction::CheckOld(StagedEntry& e) {
    e.bToCheck = FALSE;
    e.bImage = IsOwnImage(e.strTarget);
    e.state = OpenOld(e);
    if (e.state == kTargetRefused && IsOutOfHandles(LastSystemError()) && m_nMaxHeld) {
        ReleaseHeld();
        e.state = OpenOld(e);
    }
    AfterCheck(e, !m_bFailed);
    return TakeCheck(e);
}

// One target of those checked while the walk goes on: as CheckOld, with the logging and the
// running image left to CheckTargets.
void CopyTransaction::CheckInPass(StagedEntry& e) {
    e.state = OpenTarget(e.oldFile, e.strTarget, FALSE);
    AfterCheck(e, TRUE);
    e.bAlone = e.state == kTargetRefused && IsOutOfHandles(e.dwError);
}

// What a target's open leaves: its error; a file that is there gets its second name (unless
// the attempt has failed, bGoesOn FALSE) and stays held while a quarter of the handles is left
// for that, else it is opened again by its name for its step.
void CopyTransaction::AfterCheck(StagedEntry& e, BOOL bGoesOn) {
    e.dwError = e.state == kTargetRefused ? LastSystemError() : 0;
    if (e.state != kTargetReady) return;
    if (bGoesOn) LinkChecked(e);
    if (!bGoesOn || !TakeHandle(m_nMaxHeld / 4)) e.oldFile.Close();
}

void CopyTransaction::CheckQueued(void* pContext, void* pEntry) {
    static_cast<CopyTransaction*>(pContext)->CheckInPass(*static_cast<StagedEntry*>(pEntry));
}

BOOL CopyTransaction::CheckTargets() {
    m_checks.Finish();
    // In the walk's order, so that the files in use are logged as they were met.
    StagedEntry* pOldest = Reversed(m_pNewest);
    for (StagedEntry* p = pOldest; p; p = p->pOlder) {
        if (!p->bToCheck) continue;
        BOOL bOk = !p->bQueued || p->bAlone ? CheckOld(*p) : TakeCheck(*p);
        p->bToCheck = FALSE;
        p->bQueued = FALSE;
        p->bAlone = FALSE;
        if (!bOk) m_bFailed = TRUE;
    }
    m_pNewest = Reversed(pOldest);
    return !m_bFailed;
}

BOOL CopyTransaction::StageFile(CFolder& source, const char* pszSource, const char* pszTarget, BOOL bSourceGoes) {
    // Kept before anything is written, so that no new file is ever left untold.
    StagedEntry* p = Keep(pszSource, pszTarget);
    if (!p) {
        m_bFailed = TRUE;
        return FALSE;
    }
    // A single file copied onto a file: no folder of the installation holds a journal.
    if (PathTextsEqual(pszTarget, m_strRoot)) m_bNoJournal = TRUE;
    p->cbSize = source.Size();
    p->bSourceGoes = bSourceGoes;
    // Kept open, its target checked by the threads while the walk goes on (this program's
    // image alone by CheckTargets, which waits out a hold on it).
    if (!m_bFailed && m_nHeld < m_nMaxHeld) {
        p->source.Swap(source);
        m_nHeld++;
        m_bKept = TRUE;
        p->bToCheck = TRUE;
        p->bImage = IsOwnImage(pszTarget);
        p->bQueued = !p->bImage && m_checks.Add(p);
        return TRUE;
    }
    // What follows may let go of every held handle: no check may be under way meanwhile.
    m_checks.Finish();
    // Once one has failed, the rest are only checked, so that every refused one is logged.
    if (!CheckOld(*p)) m_bFailed = TRUE;
    if (m_bFailed) return FALSE;
    // No handle to keep it open: what was kept is checked and written now, and then this one.
    return CheckTargets() && WriteKept() && WriteNew(*p, source);
}

// The new file of e written whole from source beside its target, under a name of our own, and
// held for its rename while handles allow: 0, or the system's error (kNoFreeName where every
// name of ours was taken). A file out of handles is marked to be written again alone.
DWORD CopyTransaction::TryWriteNew(StagedEntry& e, CFolder& source) {
    for (DWORD nTry = 0; nTry < kNameTries; nTry++) {
        DWORD n = m_nNextName++;
        BOOL bHold = TakeHandle(m_nMaxHeld);
        if (source.CopyToNew(OwnPath(e.strTarget, n), bHold ? &e.newFile : nullptr)) {
            e.nNew = n;
            if (m_pHook) m_pHook->pfnFileCopied(m_pHook->pContext, e.cbSize);
            return 0;
        }
        DWORD dwError = LastSystemError();
        if (bHold) m_nHeld--;
        if (bHold && IsOutOfHandles(dwError)) {
            e.bAlone = TRUE;
            return dwError;
        }
        if (!IsNameTaken(dwError)) return dwError;
    }
    return kNoFreeName;
}

// A failed write logged, and the attempt failed.
void CopyTransaction::WriteFailed(StagedEntry& e, DWORD dwError) {
    if (dwError == kNoFreeName) LogRefusal("copy", e.strSource + " -> " + e.strTarget, "no name of our own is free beside it");
    else RecordFailedEntry("copy", e.strTarget, dwError, e.strSource + " -> " + e.strTarget);
    m_bFailed = TRUE;
}

BOOL CopyTransaction::WriteNew(StagedEntry& e, CFolder& source) {
    for (;;) {
        e.bAlone = FALSE;
        DWORD dwError = TryWriteNew(e, source);
        if (!dwError) return TRUE;
        if (!e.bAlone) {
            WriteFailed(e, dwError);
            return FALSE;
        }
        ReleaseHeld();
    }
}

// One kept staged file of the pass that writes them all at once, and let go, unless it is to
// be deleted through its handle: that one stays open, counted against the handles, ahead of its
// new file (a staged file opened again by the removal costs more than a new file opened again
// by its name).
void CopyTransaction::WriteInPass(StagedEntry& e) {
    if (!e.source.IsOpen() || e.nNew) return;
    e.dwError = TryWriteNew(e, e.source);
    if (e.dwError) {
        if (!e.bAlone) m_bStop = true;
        return;
    }
    if (!(e.bSourceGoes && m_pSourcesHeld && m_nMaxHeld)) {
        e.source.Close();
        m_nHeld--;
    }
}

// Every staged file kept open written, all at once, then the results taken in the walk's order:
// a file out of handles written again alone once the held handles are let go, the first failure
// logged.
BOOL CopyTransaction::WriteKept() {
    if (!m_bKept) return TRUE;
    m_bKept = FALSE;
    EachFile([this](StagedEntry& e) { WriteInPass(e); });
    StagedEntry* pOldest = Reversed(m_pNewest);
    BOOL bOk = TRUE;
    for (StagedEntry* p = pOldest; p && bOk; p = p->pOlder) {
        // Written, or not reached once another failed (which is logged when met).
        if (!p->source.IsOpen() || p->nNew || (!p->bAlone && !p->dwError)) continue;
        if (!p->bAlone) {
            WriteFailed(*p, p->dwError);
            bOk = FALSE;
            continue;
        }
        CFolder source;
        source.Swap(p->source);
        m_nHeld--;
        bOk = WriteNew(*p, source);
        if (bOk && p->bSourceGoes && m_pSourcesHeld && TakeHandle(m_nMaxHeld)) p->source.Swap(source);
    }
    m_pNewest = Reversed(pOldest);
    return bOk;
}

// A target just checked and still open gets its second name (Link), unless it is read-only:
// a second name that an attempt failed meanwhile would have to take away could not go without
// clearing the file's attribute, which is its own name's too; that one waits for MakeLinks.
void CopyTransaction::LinkChecked(StagedEntry& e) {
    if (e.bImage) return;
    if (e.oldFile.IsReadOnly()) e.bLinkLater = TRUE;
    else Link(e);
}

// Once every target is checked and every new file written, each read-only old file gets its
// second name: through its check handle where it is held, else through one opened again as the
// check opened it (a file taken since is refused).
BOOL CopyTransaction::MakeLinks() {
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        if (!p->bLinkLater) continue;
        BOOL bHeld = p->oldFile.IsOpen();
        if (!bHeld && OpenOld(*p) != kTargetReady) {
            RecordFailedEntry("copy", p->strTarget, LastSystemError(), p->strSource + " -> " + p->strTarget);
            return FALSE;
        }
        Link(*p);
        p->bLinkLater = FALSE;
        if (!bHeld) p->oldFile.Close();
    }
    return TRUE;
}

// The old file checked gets a second name of ours as it is checked, made through its check
// handle, so that the very file that was checked is kept whatever happens to its own name; made
// then, while the handle is open anyway (a run cut off before its journal leaves only these
// names beside files that keep their own, which the next run removes as leftovers). A read-only file's second
// name is read-only too: the attribute is the file's, kept as it was for an undo. Not for this
// program's image, or where the volume makes no hard links: those move aside and in, directly
// one after the other.
void CopyTransaction::Link(StagedEntry& e) {
    if (e.bImage) return;
    if (!e.oldFile.FileNumber(&e.nNumber)) e.nNumber = 0;
    for (DWORD nTry = 0; nTry < kNameTries && !e.nLink; nTry++) {
        DWORD n = m_nNextName++;
        if (e.oldFile.LinkTo(OwnPath(e.strTarget, n))) e.nLink = n;
        else if (!IsNameTaken(LastSystemError())) break;
    }
}
CString CopyTransaction::JournalPath() const { return m_strRoot + "\\" + kJournalName; }

// The journal: every change that the attempt will make, newest first, so that an undo removes
// a folder's files before the folder. Written whole and flushed before the first rename.
BOOL CopyTransaction::WriteJournal() {
    if (m_bNoJournal) return TRUE;
    CString strText = kJournalHead;
    int nRoot = m_strRoot.GetLength();
    int nLines = 0;
    int nFiles = 0;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        const char* pszTarget = p->strTarget;
        // An installation folder that the attempt made holds the journal: it goes after it.
        if (p->strSource.IsEmpty() && SameText(pszTarget, m_strRoot)) continue;
        BOOL bInside = p->strTarget.GetLength() > nRoot + 1 && SameText(p->strTarget.Left(nRoot), m_strRoot) && pszTarget[nRoot] == '\\';
        for (const char* pc = pszTarget; bInside && *pc; pc++) bInside = *pc != '\n' && *pc != '\r';
        if (!bInside) {
            LogRefusal("copy", p->strTarget, "not a path that the journal can name");
            return FALSE;
        }
        char kind = p->strSource.IsEmpty() ? kChangeFolder : p->nAside ? kChangeReplaced : kChangeAdded;
        CString strLine;
        strLine.Format("%s %d %d %d ", KindText(kind), (int)p->nNew, (int)p->nLink, (int)p->nAside);
        strText += strLine;
        strText += pszTarget + nRoot + 1;
        strText += "\n";
        nLines++;
        nFiles += kind != kChangeFolder ? 1 : 0;
    }
    // Folders alone: a cut leaves only empty folders, and no file needs the journal.
    if (!nFiles) return TRUE;
    CString strEnd;
    strEnd.Format("end %d ", nLines);
    strText += strEnd + Hex8(JournalSum(strText, strText.GetLength())) + "\n";
    CString strPath = JournalPath();
    if (!WriteJournalFile(strPath, strText, (DWORD)strText.GetLength())) {
        DWORD dwError = LastSystemError();
        RemoveJournalFile(strPath);  // one cut short would only be logged by the next run
        RecordFailedEntry("copy", strPath, dwError);
        return FALSE;
    }
    m_bJournal = TRUE;
    return TRUE;
}

namespace {
struct ReplaceContext {
    StagedEntry* pEntry;
    CString strLink;
    BOOL bSwapped;  // the target is no longer the file that was checked
};

// One form of the rename over the target. The POSIX form replaces it while the check's handle is
// still open; the classic one needs that handle closed, and the target then shown to be still
// the file that was checked (its second name's file) before it is replaced, unless its folder's
// listing showed that already (MoveFolderIn).
BOOL TryReplace(void* pContext, ReplaceForm form, DWORD* pdwError) {
    ReplaceContext& c = *static_cast<ReplaceContext*>(pContext);
    StagedEntry& e = *c.pEntry;
    if (form == kReplaceClassic && !e.bRechecked) {
        e.oldFile.Close();
        DWORD64 nNow = 0;
        BOOL bSame = e.nNumber ? FileNumberOf(e.strTarget, &nNow) && nNow == e.nNumber : IsSameFileInFolder(e.strTarget, c.strLink);
        if (!bSame) {
            c.bSwapped = TRUE;
            *pdwError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
    }
    BOOL bOk = e.newFile.ReplaceTo(e.strTarget, form == kReplacePosix);
    *pdwError = bOk ? 0 : LastSystemError();
    return bOk;
}
}  // namespace

// The new file renamed over its target in one step, the old one kept under its second name.
// Where the target cannot be replaced so (read-only, or held by a program that shares
// deletion), it moves in two steps instead.
BOOL CopyTransaction::ReplaceInOneStep(StagedEntry& e, ReplaceForm* pForm) {
    ReplaceContext c = {&e, OwnPath(e.strTarget, e.nLink), FALSE};
    DWORD dwError = ReplaceByForms(TryReplace, &c, pForm);
    if (!dwError) {
        e.bIn = TRUE;
        return TRUE;
    }
    if (c.bSwapped || !IsReplaceRefused(dwError)) {
        SetLastSystemError(dwError);
        return FALSE;
    }
    e.oldFile.Close();
    return MoveInTwoSteps(e);
}

// The old file renamed aside through its handle, and the new one in, directly one after the other.
BOOL CopyTransaction::MoveInTwoSteps(StagedEntry& e) {
    if (!e.oldFile.IsOpen() && OpenOld(e) != kTargetReady) return FALSE;
    if (!e.oldFile.RenameTo(OwnPath(e.strTarget, e.nAside))) return FALSE;
    e.bAside = TRUE;
    e.oldFile.Close();
    if (!e.newFile.RenameTo(e.strTarget)) return FALSE;
    e.bIn = TRUE;
    return TRUE;
}

// The new file of e in under its target's name, through its handle (held, or opened again by its
// name as its target was), and let go: once it is in, nothing more is done through it. FALSE,
// with the system's error in e.
BOOL CopyTransaction::MoveIn(StagedEntry& e, ReplaceForm* pForm) {
    CString strNew = OwnPath(e.strTarget, e.nNew);
    BOOL bIn = e.newFile.IsOpen() || e.newFile.OpenTarget(strNew, TRUE);
    if (bIn && !e.nAside) {
        bIn = e.newFile.RenameTo(e.strTarget);
        e.bIn = bIn;
    } else if (bIn) {
        bIn = e.nLink ? ReplaceInOneStep(e, pForm) : MoveInTwoSteps(e);
    }
    e.dwError = bIn ? 0 : LastSystemError();
    // A write that the system reports only as the file closes fails the file.
    if (!e.newFile.Close() && bIn) {
        bIn = FALSE;
        e.dwError = LastSystemError();
    }
    e.oldFile.Close();
    e.bFailed = !bIn;
    return bIn;
}

namespace {
// A target's folder part (up to its last separator) and its name, by character.
int FolderPart(const CString& s) { return LastPathSeparator(s, s.GetLength()); }
const char* NamePart(const CString& s) { return (const char*)s + FolderPart(s) + 1; }

int CompareNoCase(const char* pszA, const char* pszB) {
    for (;; pszA++, pszB++) {
        char a = AsciiLower(*pszA), b = AsciiLower(*pszB);
        if (a != b || !a) return (unsigned char)a - (unsigned char)b;
    }
}

// By folder text, then by name without case, so that each folder's targets are one run.
int CompareTargets(const void* pA, const void* pB) {
    const CString& a = (*static_cast<StagedEntry* const*>(pA))->strTarget;
    const CString& b = (*static_cast<StagedEntry* const*>(pB))->strTarget;
    int na = FolderPart(a), nb = FolderPart(b);
    int c = memcmp((const char*)a, (const char*)b, (size_t)(na < nb ? na : nb));
    if (c || na != nb) return c ? c : na - nb;
    return CompareNoCase(NamePart(a), NamePart(b));
}

bool SameFolder(const StagedEntry& a, const StagedEntry& b) {
    int n = FolderPart(a.strTarget);
    return n == FolderPart(b.strTarget) && memcmp((const char*)a.strTarget, (const char*)b.strTarget, (size_t)n) == 0;
}

// The target among ap[0..n) (sorted by name) that a listed name names; null: none.
StagedEntry* FindByName(StagedEntry** ap, DWORD n, const char* pszName) {
    DWORD lo = 0, hi = n;
    while (lo < hi) {
        DWORD mid = lo + (hi - lo) / 2;
        int c = CompareNoCase(NamePart(ap[mid]->strTarget), pszName);
        if (!c) return ap[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// Whether e replaces a checked target through the classic rename, which re-checks it.
bool NeedsRecheck(const StagedEntry& e) { return e.nNew && !e.bIn && !e.bImage && e.nLink && e.nNumber; }
}  // namespace

// One folder's files moved in (ap[0..n), sorted by name) where the rename is the classic one:
// the targets' check handles closed, then the folder listed once, which re-checks each target
// that it shows as the checked file (one open of its path each would cost three requests to
// Wine's server a file; a listing costs them once); the others are re-checked by their paths.
void CopyTransaction::MoveFolderIn(StagedEntry** ap, DWORD n) {
    DWORD nChecks = 0;
    for (DWORD i = 0; i < n; i++) {
        if (!NeedsRecheck(*ap[i])) continue;
        ap[i]->oldFile.Close();
        nChecks++;
    }
    CFolder folder;
    CFolder::Entry listed;
    if (nChecks > 1 && folder.OpenFolder(ap[0]->strTarget.Left(FolderPart(ap[0]->strTarget)))) {
        while (folder.Next(&listed)) {
            StagedEntry* p = listed.kind == kEntryFile ? FindByName(ap, n, listed.szName) : nullptr;
            if (p && NeedsRecheck(*p) && listed.nId == p->nNumber && !listed.nIdHigh) p->bRechecked = TRUE;
        }
    }
    folder.Close();
    for (DWORD i = 0; i < n && !m_bStop; i++) {
        StagedEntry& e = *ap[i];
        if (!e.nNew || e.bIn || e.bImage) continue;
        ReplaceForm form = m_replaceForm;
        if (!MoveIn(e, &form)) m_bStop = true;
    }
}

// The files still to move in, by folder, each folder at once with the others'; FALSE where
// there is no memory for the sorted list (the files then move in one by one).
BOOL CopyTransaction::MoveInByFolders() {
    if (!ListFiles()) return FALSE;
    StagedEntry** ap = static_cast<StagedEntry**>(TryAllocate(m_nFiles * sizeof(StagedEntry*) + 1));
    if (!ap) return FALSE;
    memcpy(ap, m_apFiles, m_nFiles * sizeof(StagedEntry*));
    qsort(ap, m_nFiles, sizeof(StagedEntry*), CompareTargets);
    // Each folder's first file, so that a pass takes them at once; the end after the last.
    DWORD* aStart = static_cast<DWORD*>(TryAllocate((m_nFiles + 1) * sizeof(DWORD)));
    if (!aStart) {
        FreeAllocation(ap);
        return FALSE;
    }
    DWORD nFolders = 0;
    for (DWORD i = 0; i < m_nFiles; i++)
        if (!i || !SameFolder(*ap[i - 1], *ap[i])) aStart[nFolders++] = i;
    aStart[nFolders] = m_nFiles;
    m_bStop = false;
    ForEachOnWorkers(nFolders, [&](DWORD k) {
        if (!m_bStop) MoveFolderIn(ap + aStart[k], aStart[k + 1] - aStart[k]);
    });
    FreeAllocation(aStart);
    FreeAllocation(ap);
    return TRUE;
}

// Every new file in: first one that replaces its target in one step, alone, which shows which
// form of that rename the volume takes, then the rest at once (this program's image, whose old
// file is waited for, alone at the end). TRUE when all are in; else the first failure in the
// walk's order is logged.
BOOL CopyTransaction::MoveAllIn() {
    StagedEntry* pFirst = nullptr;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        p->bFailed = FALSE;
        if (p->nNew && p->nLink && !p->bImage && !pFirst) pFirst = p;
    }
    BOOL bOk = !pFirst || MoveIn(*pFirst, &m_replaceForm);
    if (bOk && pFirst && m_replaceForm == kReplaceClassic && MoveInByFolders()) {
        bOk = !m_bStop;
    } else if (bOk) {
        EachFile([this](StagedEntry& e) {
            if (!e.nNew || e.bIn || e.bImage) return;
            ReplaceForm form = m_replaceForm;
            if (!MoveIn(e, &form)) m_bStop = true;
        });
        bOk = !m_bStop;
    }
    for (StagedEntry* p = m_pNewest; bOk && p; p = p->pOlder)
        if (p->nNew && !p->bIn) bOk = MoveIn(*p, &m_replaceForm);
    StagedEntry* pOldest = Reversed(m_pNewest);
    const StagedEntry* pFailed = nullptr;
    for (StagedEntry* p = pOldest; p && !pFailed; p = p->pOlder)
        if (p->bFailed) pFailed = p;
    m_pNewest = Reversed(pOldest);
    if (pFailed) RecordFailedEntry("copy", pFailed->strTarget, pFailed->dwError, pFailed->strSource + " -> " + pFailed->strTarget);
    return bOk;
}

// Once every new file is in: the journal goes (from then on the commit is whole), and then the
// old files' second names, at once, and the files moved aside (this program's running image
// by a restart or a later run); a name that its one open did not delete is taken again alone.
BOOL CopyTransaction::Finish() {
    if (m_bJournal && !RemoveJournalFile(JournalPath())) {
        // Every new file is in; the next run removes the journal and the old files' copies.
        LogFailure("remove", JournalPath(), LastSystemError());
        return TRUE;
    }
    m_bJournal = FALSE;
    EachFile([](StagedEntry& e) {
        e.oldFile.Close();
        if (!e.nLink) return;
        BOOL bGone = e.oldFile.OpenToDelete(OwnPath(e.strTarget, e.nLink));
        e.dwError = bGone ? 0 : LastSystemError();
        e.oldFile.Close();
        if (bGone) e.nLink = 0;
    });
    const char* pszRoot = m_strRoot.IsEmpty() ? nullptr : (const char*)m_strRoot;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        if (p->nLink) DropOldAgain(OwnPath(p->strTarget, p->nLink), p->dwError, FALSE, pszRoot);
        if (p->bAside) DropOld(p->oldFile, OwnPath(p->strTarget, p->nAside), p->bImage, pszRoot);
    }
    return TRUE;
}

BOOL CopyTransaction::Commit() {
    BOOL bIn = CheckTargets() && WriteKept() && MakeLinks() && WriteJournal();
    // No name changes while no window could hold the session.
    if (bIn && m_pHook && m_pHook->pfnBeforeRenames) m_pHook->pfnBeforeRenames(m_pHook->pContext);
    // From here on an undo goes by the names, as the next run's would.
    m_bMoving = bIn;
    // The new files and the journal reach the disk before any name changes, where the run may
    // flush the volume (an administrator's run).
    if (bIn && m_pNewest && !m_strRoot.IsEmpty()) FlushVolumeOf(m_strRoot);
    if (bIn) bIn = MoveAllIn();
    if (!bIn) {
        Undo();
        return FALSE;
    }
    Finish();
    m_bMoving = FALSE;
    for (StagedEntry* p = m_pNewest; p && m_pSourcesHeld; p = p->pOlder)
        if (p->source.IsOpen() && p->nNew) m_pSourcesHeld->KeepFile(p->source);
    Free();
    return TRUE;
}
// Before any rename: the new files and the old files' second names go, and the new folders.
void CopyTransaction::PutBackUnmoved() {
    // Newest first: a folder's files go before it, and an inner folder before its outer one.
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        p->source.Close();
        p->oldFile.Close();
        if (p->strSource.IsEmpty()) {
            if (RemoveOwnFolder(p->strTarget)) continue;
            // A folder refused on its handle has no error of the system's to tell.
            DWORD dwError = LastSystemError();
            if (dwError) LogFailure("restore", p->strTarget, dwError);
            else LogRefusal("restore", p->strTarget, "not the folder that the attempt made");
            continue;
        }
        if (p->nLink) DropOld(p->oldFile, OwnPath(p->strTarget, p->nLink), FALSE, nullptr);
        if (!p->nNew) continue;
        // Through its handle where it is held; else, or where that fails, by its name.
        CString strNew = OwnPath(p->strTarget, p->nNew);
        BOOL bGone = p->newFile.IsOpen() && p->newFile.Delete();
        p->newFile.Close();
        if (!bGone && !RemoveOwnFile(strNew)) LogFailure("remove", strNew, LastSystemError());
    }
}

// Once the journal is written: every change undone by the names, as the next run would, under
// the journal marked as an undo, so that a cut during it is undone again.
void CopyTransaction::RollBack() {
    ChangeList changes;
    BOOL bListed = TRUE;
    BOOL bRootMade = FALSE;
    for (StagedEntry* p = m_pNewest; p; p = p->pOlder) {
        p->source.Close();
        p->newFile.Close();
        p->oldFile.Close();
        char kind = p->strSource.IsEmpty() ? kChangeFolder : p->nAside ? kChangeReplaced : kChangeAdded;
        if (kind == kChangeFolder && SameText(p->strTarget, m_strRoot)) bRootMade = TRUE;
        else if (kind == kChangeFolder || p->nNew) bListed = changes.Add(kind, p->nNew, p->nLink, p->nAside, p->strTarget) && bListed;
    }
    if (!bListed) {
        LogRefusal("restore", m_strRoot, "not enough memory; the next run puts the old files back");
        return;
    }
    CString strUndo = m_strRoot + "\\" + kUndoName;
    CString strJournal = JournalPath();
    BOOL bUndone = TRUE;
    if (!m_bJournal) {
        for (const Change* p = changes.First(); p; p = p->pNext) bUndone = UndoChange(*p) && bUndone;
    } else {
        bUndone = Stepped(ReplaceEntry(strJournal, strUndo), "restore", strJournal) && UndoAll(changes, strUndo);
    }
    if (bUndone && bRootMade && !RemoveOwnFolder(m_strRoot)) LogFailure("restore", m_strRoot, LastSystemError());
}

void CopyTransaction::Undo() {
    m_checks.Finish();
    if (m_bMoving) RollBack();
    else PutBackUnmoved();
    m_bMoving = FALSE;
    m_bJournal = FALSE;
    Free();
}

void CopyTransaction::Free() {
    if (m_apFiles) FreeAllocation(m_apFiles);
    m_apFiles = nullptr;
    while (m_pNewest) {
        StagedEntry* p = m_pNewest;
        m_pNewest = p->pOlder;
        p->~StagedEntry();
        FreeAllocation(p);
    }
    m_nHeld = 0;
}
