#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "PosixPath.h"
#include "StandIns.h"

// statvfs, unless a test has scripted the answer.
VolumeSpace ReadVolumeSpace(const char* pszFolder) {
    if (TheStandIns().volumeSpace) return TheStandIns().volumeSpace(pszFolder);
    struct statvfs st;
    if (statvfs(ToPosixPath(pszFolder).c_str(), &st) != 0) return {FALSE, (DWORD)errno, 0, 1};
    DWORD nCluster = st.f_frsize ? (DWORD)st.f_frsize : 1;
    return {TRUE, 0, (DWORD64)st.f_bavail * st.f_frsize, nCluster};
}
