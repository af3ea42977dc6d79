#include "UserRights.h"

#include "PosixPath.h"
#include "StandIns.h"

// Stand-in: the tests' table says which rights the user holds on which path; a path not in it
// grants the user nothing. Without the user's token there is no answer.

UserRights RightsOfUser(const char* pszPath, UINT nAsked, BOOL bItself) {
    StandIns& s = TheStandIns();
    std::string path = ToPosixPath(pszPath);
    s.calls.push_back((bItself ? "rights-of-link:" : "rights:") + path);
    if (!s.parent.bToken) return {FALSE, 0, ERROR_NO_TOKEN};
    auto it = s.userRights.find(path);
    return {TRUE, it == s.userRights.end() ? 0u : (it->second & nAsked), 0};
}
