// Launch mode: open the data file beside the launcher, or offer to install ORVEX.
#pragma once
#include "CWnd.h"

// Finds "*.qxb", else "*.qxs", in the current folder and opens it through its association;
// pOwner owns the message boxes. Returns when the flow is over.
void LaunchDataFile(CWnd* pOwner);
