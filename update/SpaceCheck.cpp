#include "SpaceCheck.h"

#include "FileSystem.h"
#include "Log.h"
#include "Texts.h"

namespace {
const DWORD64 kMegabyte = 1024 * 1024;

// A link to a folder counts: the volume calls follow it to where the copy will write.
bool IsFolderOrLink(const char* pszPath) {
    EntryKind kind = ExamineEntry(pszPath);
    return kind == kEntryFolder || kind == kEntryOtherLink;
}

void LogShort(const SpaceCheck& check) {
    LogLine("space: %s bytes needed, %s bytes free in %s%s: does not fit", (const char*)DecimalText(check.nNeededBytes),
            (const char*)DecimalText(check.volume.nFreeBytes), (const char*)check.strVolumeFolder,
            check.measure.bComplete ? "" : " (the staging tree measured in part)");
}

// Why the free space is not known, and that the copy goes ahead unchecked.
void LogUnknown(const SpaceCheck& check, const char* pszInstallPath) {
    LogFailure("read free space", check.strVolumeFolder.IsEmpty() ? pszInstallPath : (const char*)check.strVolumeFolder,
               check.volume.dwError);
    LogLine("space: %s bytes needed, the free space is unknown: not checked", (const char*)DecimalText(check.nNeededBytes));
}
}  // namespace

CString NearestExistingFolder(const char* pszPath) {
    CString strPath = CanonicalPath(pszPath);
    while (!strPath.IsEmpty() && !IsFolderOrLink(strPath)) strPath = ParentFolderOf(strPath);
    return strPath;
}

DWORD64 NeededBytes(const TreeMeasure& measure, DWORD nCluster) {
    if (measure.nBytesNeeded == 0 && measure.nNewFolders == 0) return 0;
    return measure.nBytesNeeded + (DWORD64)measure.nNewFolders * nCluster + kSpareBytes;
}

SpaceVerdict JudgeSpace(DWORD64 nNeeded, const VolumeSpace& volume) {
    if (!volume.bRead) return kSpaceUnknown;
    return nNeeded > volume.nFreeBytes ? kSpaceShort : kSpaceFits;
}

CString DecimalText(DWORD64 n) {
    char sz[24];
    char* p = sz + sizeof sz - 1;
    *p = 0;
    do {
        // Long division by 10 in 16-bit steps: 32-bit arithmetic alone, no library call.
        DWORD nRest = 0;
        DWORD64 nQuotient = 0;
        for (int nShift = 48; nShift >= 0; nShift -= 16) {
            DWORD nPart = nRest << 16 | (DWORD)(n >> nShift & 0xFFFF);
            nQuotient |= (DWORD64)(nPart / 10) << nShift;
            nRest = nPart % 10;
        }
        *--p = (char)('0' + nRest);
        n = nQuotient;
    } while (n);
    return CString(p);
}

CString MegabyteText(DWORD64 n, BOOL bRoundUp) {
    DWORD64 nWhole = n / kMegabyte;
    DWORD64 nTenths = (n % kMegabyte * 10 + (bRoundUp ? kMegabyte - 1 : 0)) / kMegabyte;
    if (nTenths == 10) {
        nWhole++;
        nTenths = 0;
    }
    return FormatText(IDS_MEGABYTES, (const char*)DecimalText(nWhole), (const char*)DecimalText(nTenths));
}

SpaceCheck CheckSpace(const char* pszStagingFolder, const char* pszInstallPath, const char* pszFinalPath,
                      const CFolder* pHeld) {
    SpaceCheck check;
    check.strVolumeFolder = NearestExistingFolder(pszInstallPath);
    // No folder names no volume: nothing to read, and nothing is judged.
    check.volume = check.strVolumeFolder.IsEmpty() ? VolumeSpace{FALSE, (DWORD)ERROR_FILE_NOT_FOUND, 0, 1}
                                                   : ReadVolumeSpace(check.strVolumeFolder);
    // Most updates fit with every folder counted as new, and that walk needs no look into the
    // installation; one that does not is measured again, its folders against the installation's.
    for (BOOL bCredit = FALSE;; bCredit = TRUE) {
        check.measure = MeasureTree(pszStagingFolder, pszInstallPath, check.volume.nClusterBytes, bCredit, pszFinalPath,
                                    pHeld);
        check.nNeededBytes = NeededBytes(check.measure, check.volume.nClusterBytes);
        check.verdict = check.nNeededBytes == 0 ? kSpaceFits : JudgeSpace(check.nNeededBytes, check.volume);
        if (check.verdict == kSpaceFits || bCredit) return check;
    }
}

SpaceCheck WaitForSpace(CWnd* pOwner, const char* pszStagingFolder, const char* pszInstallPath,
                        const char* pszFinalPath, const CFolder* pHeld) {
    for (;;) {
        SpaceCheck check = CheckSpace(pszStagingFolder, pszInstallPath, pszFinalPath, pHeld);
        if (check.verdict == kSpaceFits) return check;
        if (check.verdict == kSpaceUnknown) {
            LogUnknown(check, pszInstallPath);
            return check;
        }
        LogShort(check);
        CString strText = FormatText(IDS_SPACE_SHORT, pszInstallPath, (const char*)MegabyteText(check.nNeededBytes, TRUE),
                                     (const char*)MegabyteText(check.volume.nFreeBytes, FALSE));
        // Yes alone measures again: No ends the update, and so does 0, a box that could not be shown.
        int nAnswer = pOwner->MessageBoxA(strText, LoadText(IDS_CAPTION_ERROR), MB_YESNO | MB_ICONEXCLAMATION);
        LogAnswer("try again?", nAnswer);
        if (nAnswer != IDYES) return check;
    }
}
