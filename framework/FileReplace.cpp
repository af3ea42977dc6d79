#include "FileReplace.h"

#include "CFolder.h"

// The platform-independent part of the replacement's calls.

namespace {
BOOL DeleteChecked(const char* pszPath) {
    CFolder entry;
    return entry.OpenPath(pszPath, CFolder::kDelete | CFolder::kChecked) && entry.Delete();
}
}  // namespace

BOOL RemoveOwnFile(const char* pszPath) {
    if (DeleteChecked(pszPath)) return TRUE;
    return ClearOwnAttributes(pszPath) && DeleteChecked(pszPath);
}

BOOL RemoveOwnFolder(const char* pszPath) { return DeleteChecked(pszPath); }

TargetState MoveTargetAside(const char* pszPath, BOOL bRenameOnly, const char* pszAside) {
    TargetState state = CheckTarget(pszPath, bRenameOnly);
    if (state != kTargetReady) return state;
    // By path: under Wine a rename through a handle that is open already took twice as long
    // as MoveFileExW.
    return RenameEntry(pszPath, pszAside) ? kTargetReady : kTargetRefused;
}
