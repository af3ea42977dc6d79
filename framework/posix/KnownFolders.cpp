#include "KnownFolders.h"

#include "StandIns.h"

// What the tests set in the stand-in, by the folder's name.
CString KnownFolderPath(int nFolder) {
    const auto& folders = TheStandIns().knownFolders;
    auto it = folders.find(KnownFolderName(nFolder));
    return it == folders.end() ? CString() : CString(it->second.c_str());
}
