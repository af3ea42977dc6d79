#include "FileReplace.h"

#include "CFolder.h"
#include "Log.h"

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

TargetState OpenTarget(CFolder& target, const char* pszPath, BOOL bRenameOnly) {
    if (target.OpenTarget(pszPath, bRenameOnly)) return kTargetReady;
    return IsMissing(LastSystemError()) ? kTargetMissing : kTargetRefused;
}

TargetState CheckTarget(const char* pszPath, BOOL bRenameOnly) {
    CFolder target;
    return OpenTarget(target, pszPath, bRenameOnly);
}
