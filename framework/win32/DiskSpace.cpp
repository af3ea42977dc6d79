#include "DiskSpace.h"

#include "WidePath.h"

namespace {
// pszPath with one \ at its end, as the volume calls want a folder (a share's root needs it).
BOOL FolderForm(const wchar_t* pszPath, WideText& out) {
    DWORD n = (DWORD)lstrlenW(pszPath);
    if (!out.Reserve(n + 2)) return FALSE;
    lstrcpyW(out.Get(), pszPath);
    if (n == 0 || pszPath[n - 1] != L'\\') lstrcpyW(out.Get() + n, L"\\");
    return TRUE;
}

// Bytes per cluster of the volume that holds the folder; 1 when the system does not say.
DWORD ClusterBytes(const wchar_t* pszFolder, DWORD cch) {
    WideText root;
    DWORD nSectors, nBytesPerSector, nFree, nTotal;
    // GetDiskFreeSpaceW takes the volume's root alone; a mounted folder is its own root.
    if (!root.Reserve(cch + 1) || !GetVolumePathNameW(pszFolder, root.Get(), cch + 1)) return 1;
    WideText rootFolder;
    if (!FolderForm(root.Get(), rootFolder) ||
        !GetDiskFreeSpaceW(rootFolder.Get(), &nSectors, &nBytesPerSector, &nFree, &nTotal))
        return 1;
    DWORD nCluster = nSectors * nBytesPerSector;
    return nCluster ? nCluster : 1;
}
}  // namespace

VolumeSpace ReadVolumeSpace(const char* pszFolder) {
    VolumeSpace space = {FALSE, 0, 0, 1};
    WidePath path(pszFolder);
    WideText folder;
    ULARGE_INTEGER nAvailable;
    if (!path.Get() || !FolderForm(path.Get(), folder) ||
        !GetDiskFreeSpaceExW(folder.Get(), &nAvailable, nullptr, nullptr)) {
        space.dwError = GetLastError();
        return space;
    }
    space.bRead = TRUE;
    space.nFreeBytes = nAvailable.QuadPart;
    space.nClusterBytes = ClusterBytes(folder.Get(), (DWORD)lstrlenW(folder.Get()));
    return space;
}
