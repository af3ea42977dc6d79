#include "KnownFolders.h"

namespace {
// In the order of KnownFolder.
const char* const kNames[kKnownFolderCount] = {
    "Windows",
    "System",
    "System (x86)",
    "Program Files",
    "Program Files (x86)",
    "Program Files (64-bit)",
    "Common Files",
    "Common Files (x86)",
    "Common Files (64-bit)",
    "ProgramData",
    "Users",
    "User profile",
    "Desktop",
    "Documents",
    "Downloads",
    "Music",
    "Pictures",
    "Videos",
    "AppData (roaming)",
    "AppData (local)",
    "Temp",
};
}  // namespace

const char* KnownFolderName(int nFolder) { return nFolder >= 0 && nFolder < kKnownFolderCount ? kNames[nFolder] : ""; }
