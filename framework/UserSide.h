// A stretch of work on the user's side of an elevated relaunch: the staging tree and the run
// log, which the user may change, are reached with the user's own rights, and only the
// installation with the run's own. Outside a relaunch there is no user's token, and the scope
// changes nothing.
#pragma once
#include "RunAs.h"

class CUserSide {
public:
    // bUser FALSE: a stretch that is not the user's side after all, and changes nothing.
    explicit CUserSide(BOOL bUser = TRUE) : m_bActing(bUser && ActAsUser()) {}
    ~CUserSide() {
        if (m_bActing) ActAsSelf();
    }
    CUserSide(const CUserSide&) = delete;
    CUserSide& operator=(const CUserSide&) = delete;

private:
    BOOL m_bActing;
};
