// The system's calls that hold off the end of the session for a window, looked up in user32
// at run time: Wine 8's user32 lacks part of that family, and a missing import would stop the
// program from loading. A test may put its own in.
#pragma once
#include "WinApi.h"

struct ShutdownBlockCalls {
    BOOL(WINAPI* pfnCreate)(HWND, LPCWSTR);  // null where the system has none
    BOOL(WINAPI* pfnDestroy)(HWND);
};

// Those that the progress window uses; looked up on the first call.
ShutdownBlockCalls& TheShutdownBlockCalls();
