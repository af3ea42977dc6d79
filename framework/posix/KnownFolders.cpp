#include "KnownFolders.h"

#include "StandIns.h"

// What the tests set in the stand-in.
CString KnownFolderPath(int nFolder) {
    const auto& folders = TheStandIns().knownFolders;
    auto it = folders.find(nFolder);
    return it == folders.end() ? CString() : CString(it->second.c_str());
}
