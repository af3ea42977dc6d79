// Before each attempt writes anything: whether the update fits on the installation's volume.
#pragma once
#include "CWnd.h"
#include "DiskSpace.h"
#include "TreeMeasure.h"

// Room kept free beyond what the files take: for the file system's own records and the run log.
const DWORD64 kSpareBytes = 64 * 1024;

enum SpaceVerdict {
    kSpaceFits,
    kSpaceShort,    // refused: the copy would fill the volume
    kSpaceUnknown,  // the free space could not be read: not refused
};

struct SpaceCheck {
    CString strVolumeFolder;  // where the volume was asked: the installation or its nearest existing parent
    VolumeSpace volume;
    TreeMeasure measure;      // the staging tree against the installation, credited unless it fits without
    DWORD64 nNeededBytes;   // the measure, a cluster for each new folder, and the spare room
    SpaceVerdict verdict;
};

// The folder itself when it exists (or is a link to one), else its nearest existing parent;
// empty when none is found.
CString NearestExistingFolder(const char* pszPath);

// What the copy needs on the volume, with the spare room; 0 when it adds nothing.
DWORD64 NeededBytes(const TreeMeasure& measure, DWORD nCluster);

// An update that adds nothing always fits; one whose volume cannot be read is not judged.
SpaceVerdict JudgeSpace(DWORD64 nNeeded, const VolumeSpace& volume);

// A byte count in decimal digits.
CString DecimalText(DWORD64 n);
// Bytes in MB of 2^20 bytes, as Explorer counts them, with one decimal: "3.6 MB". Rounded up
// or down to the tenth, so that a need shown never looks smaller than it is, nor the room larger.
CString MegabyteText(DWORD64 n, BOOL bRoundUp);

// Measures the staging tree against the installation and judges it; changes nothing.
// pszFinalPath and pHeld as for MeasureTree.
SpaceCheck CheckSpace(const char* pszStagingFolder, const char* pszInstallPath, const char* pszFinalPath = nullptr,
                      const CFolder* pHeld = nullptr);

// The flow's step before an attempt's first write: checks, and while the update does not fit,
// asks whether to try again (Yes measures again). The last check: kSpaceShort when the user
// ended the update, and the copy may go on otherwise.
SpaceCheck WaitForSpace(CWnd* pOwner, const char* pszStagingFolder, const char* pszInstallPath,
                        const char* pszFinalPath = nullptr, const CFolder* pHeld = nullptr);
