#include "TreeMeasure.h"

#include "FileSystem.h"
#include "TreeCursor.h"

// The copy's own traversal (TreeCursor), by the same handles, with nothing written, logged or
// recorded: what the copy cannot do, it tells of itself.

namespace {
// nCluster is a power of two, so rounding needs no 64-bit division (a library call here).
DWORD64 RoundUp(DWORD64 n, DWORD nCluster) { return (n + nCluster - 1) & ~(DWORD64)(nCluster - 1); }

// Cluster sizes are powers of two; any other figure is taken down to one, which can only
// make the need look smaller.
DWORD PowerOfTwoAtMost(DWORD n) {
    DWORD nPower = 1;
    while (n / 2 >= nPower) nPower *= 2;
    return nPower;
}

// The entry at hand, of this kind and size: a file counted, a folder entered. The file that a
// staged one replaces gives no room back: it is kept until the attempt has succeeded. Without
// bCredited, the target is never looked at.
void TakeEntry(TreeCursor& at, TreeMeasure& m, DWORD nCluster, EntryKind kind, DWORD64 nStaged) {
    switch (kind) {
    case kEntryMissing:
        m.bComplete = FALSE;
        return;
    case kEntryOtherLink:  // not copied
        return;
    case kEntryFile:
    case kEntryFileLink:
        m.nFiles++;
        m.nStagedBytes += nStaged;
        m.nBytesNeeded += AddedBytes(nStaged, 0, nCluster);
        return;
    case kEntryFolder:
        break;
    }
    // The copy writes through a linked target folder (an installation on a junction, say).
    EntryKind target = m.bCredited ? ExamineEntry(at.Other()) : kEntryMissing;
    if (target != kEntryFolder && target != kEntryOtherLink) m.nNewFolders++;
    if (!at.Enter()) m.bComplete = FALSE;
}
}  // namespace

DWORD64 AddedBytes(DWORD64 nStaged, DWORD64 nExisting, DWORD nCluster) {
    nCluster = PowerOfTwoAtMost(nCluster);
    DWORD64 nNew = RoundUp(nStaged, nCluster);
    DWORD64 nOld = RoundUp(nExisting, nCluster);
    return nNew > nOld ? nNew - nOld : 0;
}

TreeMeasure MeasureTree(const char* pszSource, const char* pszTarget, DWORD nCluster, BOOL bCredit,
                        const char* pszFinalPath, const CFolder* pHeld) {
    TreeMeasure m = {0, 0, 0, 0, TRUE, bCredit};
    TreeCursor at(nullptr, pszSource, pszTarget, TreeCursor::kUserSide);
    EntryKind kind = at.Start(pszFinalPath, CFolder::kFollowLink, pHeld);
    DWORD64 nStaged = at.Entry().Size();
    TakeEntry(at, m, nCluster, kind, nStaged);
    for (;;) {
        switch (at.Next()) {
        case TreeCursor::kEntry:  // the listing has told what it is: no call per entry
            kind = at.ListedKind(&nStaged);
            TakeEntry(at, m, nCluster, kind, nStaged);
            break;
        case TreeCursor::kFailed:  // a name that the copy refuses, or a listing cut short
            m.bComplete = FALSE;
            break;
        case TreeCursor::kFolderEnd:
            at.Leave();
            break;
        case TreeCursor::kDone:
            return m;
        }
    }
}
