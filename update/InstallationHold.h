// The installation folder as an elevated relaunch writes it. That run has the rights of an
// administrator, and any folder that its user could make or change could lead those rights
// elsewhere. So a link on the way to the installation (a folder above it, or the installation
// itself) is followed only where the user of the waiting first run could neither have made nor
// changed it, as the system judges that user's token; and an installation folder that does not
// exist is made by the relaunch itself, relative to its parent's open handle, where nothing has
// its name yet, and held open for the rest of the run.
#pragma once
#include "CString.h"
#include "UserRights.h"

class CopyTransaction;

// What the user must not hold on a link, and on each folder from the volume's root down to it
// (the root cannot be deleted or renamed, so its own delete right is not asked).
const UINT kLinkRights = kRightWrite | kRightChangeAccess | kRightDelete;
const UINT kWayRights = kRightAddEntries | kRightDeleteChild | kRightChangeAccess | kRightDelete;
const UINT kRootRights = kWayRights & ~kRightDelete;

// The decision table: why a link may not be followed, given the user's rights on the link
// itself and on every folder on the way to it (their rights together); null when it may.
const char* WhyLinkNotFollowed(const UserRights& link, const UserRights& way);

// Before the elevated relaunch's copy writes pszInstallPath: judges each link on the way to
// it, then holds the folder open, or makes it when it is missing (kept in tx, to go again when
// the attempt fails). FALSE, logged, when the copy must not write there.
BOOL HoldInstallation(const char* pszInstallPath, CopyTransaction& tx);
// Closes what HoldInstallation held: after a failed attempt, whose undo removed a folder made.
void LetGoOfInstallation();
