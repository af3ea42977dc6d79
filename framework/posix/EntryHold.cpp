#include "EntryHold.h"

#include <cerrno>

#include "StandIns.h"

// No POSIX call fails for another program's open handle, so the native build knows these
// errors only from a test's stand-in faults (StandIns::entryFault).
EntryHold HoldOfError(DWORD dwError) {
    switch (dwError) {
    case EBUSY:
    case ETXTBSY:
        return kHoldSharing;
    case ENOTEMPTY:
        return kHoldPending;
    default:
        return kHoldNone;
    }
}

// The tests' clock moves instead: nothing really sleeps.
void PauseFor(DWORD dwMilliseconds) {
    StandIns& s = TheStandIns();
    s.pauses.push_back(dwMilliseconds);
    s.dwTickCount += dwMilliseconds;
    if (s.whilePausing) s.whilePausing();
}
