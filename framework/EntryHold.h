// Another program's short hold on an entry, as its failure shows it: an antivirus scanning a
// file, or an indexer or thumbnailer whose open handle keeps a deleted file pending, so that
// its folder is not empty yet. Such a failure may pass if the step is tried again a moment later.
#pragma once
#include "FileSystem.h"

enum EntryHold {
    kHoldNone,     // an error that waiting does not change
    kHoldSharing,  // a sharing or lock violation
    kHoldPending,  // a folder not empty, perhaps only of deletes still pending
};

// What dwError (LastSystemError) says of a hold.
EntryHold HoldOfError(DWORD dwError);

// Waits dwMilliseconds before the next try.
void PauseFor(DWORD dwMilliseconds);
