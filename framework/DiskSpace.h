// What a volume has room for: what the update checks before it writes.
#pragma once
#include "WinApi.h"

struct VolumeSpace {
    BOOL bRead;               // FALSE when the free space could not be read; dwError says why
    DWORD dwError;
    DWORD64 nFreeBytes;     // what this user may still write there, quotas counted
    DWORD nClusterBytes;      // the unit that files take room in; 1 when it is not known
};

// The space of the volume that holds pszFolder, a folder that exists.
VolumeSpace ReadVolumeSpace(const char* pszFolder);
