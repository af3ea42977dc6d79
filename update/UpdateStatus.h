// Update mode's exit status, one for each way out, so that a script or program that ran the
// update can tell what happened. None is 259 (STILL_ACTIVE), which a waiting run reads as a
// process that has not ended.
#pragma once

enum UpdateStatus {
    kStatusUpdated = 0,
    kStatusNotUpdated = 1,      // the user ended it (No), or a relaunch did not update
    kStatusNoInstallation = 2,  // the registry gives no installation folder
    kStatusRefused = 3,         // the last attempt refused the staging folder
    kStatusNoWaitingRun = 4,    // elevated under UAC with no waiting run, and none could be started at the user's level
};
