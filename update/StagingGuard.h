// Which staging folders an update may lay over the installation and then remove.
#pragma once
#include "CString.h"

struct WalkRules;

// FALSE for a staging folder that holds a wildcard character (* ? < > ", in any build: the
// system would open whatever the pattern matches first), that is a volume root, or is or holds one of the system's own
// folders (KnownFolders.h); the log then names it and what it is or holds. The installation
// itself is CopyTree's to refuse.
BOOL StagingFolderAllowed(const char* pszStaging);
// Removes the staging folder after an update (RemoveTree with pRules). The launcher's current
// folder, when it lies inside, first goes to pszInstall (logged), where the program then starts;
// a folder that another program stands in is kept, and the log says so.
BOOL RemoveStagingFolder(const char* pszStaging, const char* pszInstall, const WalkRules* pRules);
