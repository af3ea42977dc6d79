#include "EntryHold.h"

#include <windows.h>

EntryHold HoldOfError(DWORD dwError) {
    switch (dwError) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kHoldSharing;
    case ERROR_DIR_NOT_EMPTY:
        return kHoldPending;
    default:
        return kHoldNone;
    }
}

void PauseFor(DWORD dwMilliseconds) { Sleep(dwMilliseconds); }
