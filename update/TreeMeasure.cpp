#include "TreeMeasure.h"

#include <stdlib.h>

#include <new>

#include "CFileFind.h"
#include "FileSystem.h"
#include "Memory.h"
#include "TreeWalk.h"

// One loop over an explicit stack of open folders, as deep as the tree, and no recursion.

namespace {
// A folder of the source whose entries are being measured, and the folder above it.
struct OpenFolder {
    CFileFind find;
    CString strSource;
    CString strTarget;
    BOOL bMore;         // whether the enumeration has an entry waiting
    BOOL bTargetFound;  // whether the target folder exists: below a new one nothing is replaced
    OpenFolder* pUp;
};

// nCluster is a power of two, so rounding needs no 64-bit division (a library call here).
DWORD64 RoundUp(DWORD64 n, DWORD nCluster) { return (n + nCluster - 1) & ~(DWORD64)(nCluster - 1); }

// Cluster sizes are powers of two; any other figure is taken down to one, which can only
// make the need look smaller.
DWORD PowerOfTwoAtMost(DWORD n) {
    DWORD nPower = 1;
    while (n / 2 >= nPower) nPower *= 2;
    return nPower;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Names that the copy refuses: one the code page cannot hold, or one that would lead elsewhere.
bool CopiedName(const CString& strName) {
    if (strName.IsEmpty()) return false;
    for (const char* p = strName; *p; p++)
        if (IsSeparator(*p)) return false;
    return true;
}

// The size of the file that a copy onto pszPath replaces. Only a plain file is replaced in its
// place; whatever else is there gives no room back.
DWORD64 ExistingFileBytes(const char* pszPath) {
    DWORD64 nBytes = 0;
    return ExamineEntry(pszPath, &nBytes) == kEntryFile ? nBytes : 0;
}

class Measure {
public:
    Measure(DWORD nCluster, BOOL bCredit) : m_nCluster(nCluster), m_pTop(nullptr) {
        m_result = {0, 0, 0, 0, TRUE, bCredit};
    }
    ~Measure() {
        while (m_pTop) Close();
    }

    TreeMeasure Run(const CString& strSource, const CString& strTarget) {
        Take(strSource, strTarget, m_result.bCredited);
        while (m_pTop) {
            OpenFolder& folder = *m_pTop;
            if (!folder.bMore) {
                Close();
                continue;
            }
            folder.bMore = folder.find.FindNextFileA();  // the last entry is still taken
            if (folder.find.IsDots()) continue;
            CString strName = folder.find.GetFileName();
            if (CopiedName(strName))
                Take(folder.strSource + "\\" + strName, folder.strTarget + "\\" + strName, folder.bTargetFound);
        }
        return m_result;
    }

private:
    // One source entry and its target: a file is counted, a folder opened on the stack.
    void Take(const CString& strSource, const CString& strTarget, BOOL bTargetMayExist) {
        DWORD64 nStaged = 0;
        switch (ExamineEntry(strSource, &nStaged)) {
        case kEntryMissing:
            m_result.bComplete = FALSE;
            return;
        case kEntryOtherLink:  // not copied
            return;
        case kEntryFile:
        case kEntryFileLink:
            CountFile(nStaged, bTargetMayExist ? ExistingFileBytes(strTarget) : 0);
            return;
        case kEntryFolder:
            break;
        }
        // The copy writes through a linked target folder (an installation on a junction, say).
        EntryKind target = bTargetMayExist ? ExamineEntry(strTarget) : kEntryMissing;
        BOOL bFound = target == kEntryFolder || target == kEntryOtherLink;
        if (!bFound) m_result.nNewFolders++;
        Open(strSource, strTarget, bFound);
    }

    void CountFile(DWORD64 nStaged, DWORD64 nExisting) {
        m_result.nFiles++;
        m_result.nStagedBytes += nStaged;
        m_result.nBytesNeeded += AddedBytes(nStaged, nExisting, m_nCluster);
    }

    void Open(const CString& strSource, const CString& strTarget, BOOL bTargetFound) {
        void* p = malloc(sizeof(OpenFolder));
        if (!p) AfxAbortOutOfMemory();
        OpenFolder* pFolder = new (p) OpenFolder;
        pFolder->strSource = strSource;
        pFolder->strTarget = strTarget;
        pFolder->bTargetFound = bTargetFound;
        pFolder->pUp = m_pTop;
        pFolder->bMore = pFolder->find.FindFile(strSource + "\\*", 0);
        m_pTop = pFolder;
    }

    void Close() {
        OpenFolder* pFolder = m_pTop;
        m_pTop = pFolder->pUp;
        pFolder->~OpenFolder();
        free(pFolder);
    }

    DWORD m_nCluster;
    OpenFolder* m_pTop;
    TreeMeasure m_result;
};
}  // namespace

DWORD64 AddedBytes(DWORD64 nStaged, DWORD64 nExisting, DWORD nCluster) {
    nCluster = PowerOfTwoAtMost(nCluster);
    DWORD64 nNew = RoundUp(nStaged, nCluster);
    DWORD64 nOld = RoundUp(nExisting, nCluster);
    return nNew > nOld ? nNew - nOld : 0;
}

TreeMeasure MeasureTree(const char* pszSource, const char* pszTarget, DWORD nCluster, BOOL bCredit) {
    CString strSource(pszSource);
    CString strTarget(pszTarget);
    TrimTrailingSeparator(strSource);
    TrimTrailingSeparator(strTarget);
    Measure measure(nCluster, bCredit);
    return measure.Run(strSource, strTarget);
}
