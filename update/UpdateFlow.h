// Update mode: lay a staging folder over the ORVEX installation and start it.
#pragma once
#include "CWnd.h"

// The installation folder from the registry, or null when there is none to update.
// Points into a process-wide buffer that the next call overwrites.
const char* GetInstallPath();

// Shows the notice, copies pszStagingFolder over the installation with a retry loop, and on
// success removes the staging folder and starts bin\orvex.exe; pOwner owns the message boxes.
void ApplyUpdate(CWnd* pOwner, const char* pszStagingFolder);
