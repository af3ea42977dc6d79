// What the user of an elevated relaunch's waiting first run may do to an entry, asked of the
// system with that user's own token (the one that LookAtParent took) against the entry's own
// security descriptor: the elevated run follows only what that user could neither make nor change.
#pragma once
#include "CString.h"

enum UserRight {
    kRightWrite = 1,          // change its data or attributes (a link's target is its data)
    kRightChangeAccess = 2,   // change its access or take it over (WRITE_DAC, WRITE_OWNER)
    kRightDelete = 4,         // delete or rename it through its own DELETE right
    kRightAddEntries = 8,     // add files or folders to it, a folder
    kRightDeleteChild = 16,   // delete or rename any of its entries, a folder
};

struct UserRights {
    BOOL bKnown;      // the system answered
    UINT nGranted;    // UserRight bits that the user holds, of those asked
    DWORD dwError;    // the system's error when not known (ERROR_NO_TOKEN: no user's token held)
};

// Which of the rights in nAsked the user holds on the entry at pszPath: with bItself, a link in
// its last part is judged as the link; otherwise as the folder that it leads to.
UserRights RightsOfUser(const char* pszPath, UINT nAsked, BOOL bItself);
