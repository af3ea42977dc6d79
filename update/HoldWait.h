// Waits out another program's short hold on an entry (see EntryHold.h) before the entry counts
// as failed: a step is tried again after pauses of 50, 100, 150, 250 and 450 ms, about a second
// in all, and one walk pauses for 2 seconds at most in all, so that a tree of files held for
// good fails without a long wait. The outcome is logged once: a step that
// passed on a later try says so; one that did not is left to its caller's failure line.
#pragma once
#include "EntryHold.h"
#include "Log.h"

class HoldWait {
public:
    static const DWORD kWalkBudget = 2000;  // ms of pauses for one walk

    HoldWait() : m_dwPaused(0) {}

    // Runs step (0 when done, else the system's error) until it is done, or fails with an
    // error that no hold in nHolds (1 << EntryHold) gives, or the entry's window or the walk's
    // budget is spent; its last answer. pszOperation and pszDone name the outcome in the log
    // ("remove: <path>: gone after 3 tries").
    template <class Step>
    DWORD Run(Step step, UINT nHolds, const char* pszOperation, const char* pszPath, const char* pszDone) {
        DWORD dwError = step();
        int nTry = 1;
        for (; dwError && Pause(dwError, nHolds, nTry); nTry++) dwError = step();
        if (!dwError && nTry > 1) LogLine("%s: %s: %s after %d tries", pszOperation, pszPath, pszDone, nTry);
        return dwError;
    }

private:
    // Whether a step that failed with dwError on try nTry goes again; pauses first.
    BOOL Pause(DWORD dwError, UINT nHolds, int nTry);

    DWORD m_dwPaused;
};

// The holds that a step may wait out.
const UINT kWaitSharing = 1u << kHoldSharing;
const UINT kWaitPending = 1u << kHoldPending;
