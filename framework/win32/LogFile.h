// The run log's file, opened so that no link leads its writes elsewhere: an elevated run
// writes there too, and the user's temp folder is the user's to change.
#pragma once
#include "WinApi.h"

// The log in the temp folder, for appending, after renaming one larger than cbRotate to the
// older name; INVALID_HANDLE_VALUE when it cannot be had safely.
HANDLE OpenRunLog(DWORD cbRotate);
