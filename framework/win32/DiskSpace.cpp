#include "DiskSpace.h"

#include "WidePath.h"

namespace {
// One \ at the end of a text that has room for it, as the volume calls want a folder (a
// share's root needs it).
void EndWithSeparator(WideText& text) {
    DWORD n = (DWORD)lstrlenW(text.Get());
    if (n == 0 || text.Get()[n - 1] != L'\\') lstrcpyW(text.Get() + n, L"\\");
}

// Bytes per cluster of the volume that holds the folder; 1 when the system does not say.
DWORD ClusterBytes(const wchar_t* pszFolder, DWORD cch) {
    WideText root;
    DWORD nSectors, nBytesPerSector, nFree, nTotal;
    // GetDiskFreeSpaceW takes the volume's root alone; a mounted folder is its own root.
    if (!root.Reserve(cch + 2) || !GetVolumePathNameW(pszFolder, root.Get(), cch + 1)) return 1;
    EndWithSeparator(root);
    if (!GetDiskFreeSpaceW(root.Get(), &nSectors, &nBytesPerSector, &nFree, &nTotal)) return 1;
    DWORD nCluster = nSectors * nBytesPerSector;
    return nCluster ? nCluster : 1;
}
}  // namespace

VolumeSpace ReadVolumeSpace(const char* pszFolder) {
    VolumeSpace space = {FALSE, 0, 0, 1};
    WidePath path(pszFolder);
    WideText folder;
    ULARGE_INTEGER nAvailable;
    DWORD cch = path.Get() ? (DWORD)lstrlenW(path.Get()) : 0;
    BOOL bFolder = path.Get() && folder.Reserve(cch + 2);
    if (bFolder) {
        lstrcpyW(folder.Get(), path.Get());
        EndWithSeparator(folder);
    }
    if (!bFolder || !GetDiskFreeSpaceExW(folder.Get(), &nAvailable, nullptr, nullptr)) {
        space.dwError = GetLastError();
        return space;
    }
    space.bRead = TRUE;
    space.nFreeBytes = nAvailable.QuadPart;
    space.nClusterBytes = ClusterBytes(folder.Get(), cch + 1);
    return space;
}
