// Which staging folders an update may lay over the installation and then remove.
#pragma once
#include "CString.h"

// FALSE for a staging folder that holds a wildcard character (* ? < > ", in any build: the
// system would open whatever the pattern matches first), that is a volume root, or is or holds one of the system's own
// folders (KnownFolders.h); the log then names it and what it is or holds. The installation
// itself is CopyTree's to refuse.
BOOL StagingFolderAllowed(const char* pszStaging);
