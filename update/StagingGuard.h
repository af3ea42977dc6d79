// Which staging folders an update may lay over the installation and then remove.
#pragma once
#include "CString.h"

class CStagingHold;
struct WalkRules;

// FALSE, logged, for a staging folder whose name holds a wildcard character (* ? < > ", in any
// build: the system would open whatever the pattern matches first), or names a volume root: by
// its text alone, before it is opened.
BOOL StagingNameAllowed(const char* pszStaging);
// FALSE for the staging folder that the attempt holds open (located: CStagingHold::Locate or
// Judge) when it is a volume root, or is or holds one of the system's own folders
// (KnownFolders.h), by the identity of its handle and the folders above it; the log then names
// it (as pszStaging) and what it is or holds. The installation itself is CopyTree's to refuse.
BOOL StagingFolderAllowed(const char* pszStaging, const CStagingHold& held);
// Both, for a staging folder given by its path: opened for the judgement alone; one that cannot
// be opened is judged by its canonical text (and left to the walks to refuse).
BOOL StagingFolderAllowed(const char* pszStaging);
// Removes the staging folder after an update (RemoveTree with pRules: through the attempt's held
// folder, which it then lets go, when pRules->pHeld is set). The launcher's current
// folder, when it lies inside, first goes to pszInstall (logged), where the program then starts;
// a folder that another program stands in is kept, and the log says so.
BOOL RemoveStagingFolder(const char* pszStaging, const char* pszInstall, const WalkRules* pRules);
