#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "CFileFind.h"
#include "PosixPath.h"
#include "StandIns.h"

struct FindState {
    DIR* pDir;
    std::string folder;  // as given, "" for the current folder
    std::string mask;
    const StandInListingEnd* pEnd;  // a test's early end of this listing, or null
    int nDelivered;                 // entries other than "." and ".."
};

namespace {
// Windows-style wildcard match: * any run, ? one character, letters in either case.
bool MatchesMask(const char* pszMask, const char* pszName) {
    const char* pszStar = nullptr;
    const char* pszRetry = nullptr;
    while (*pszName) {
        if (*pszMask == '*') {
            pszStar = ++pszMask;
            pszRetry = pszName;
        } else if (*pszMask == '?' || tolower((unsigned char)*pszMask) == tolower((unsigned char)*pszName)) {
            pszMask++;
            pszName++;
        } else if (pszStar) {
            pszMask = pszStar;
            pszName = ++pszRetry;
        } else {
            return false;
        }
    }
    while (*pszMask == '*') pszMask++;
    return *pszMask == 0;
}

// By its name, or by its short name where the stand-in gives one.
bool Matches(const std::string& mask, const char* pszName) {
    if (MatchesMask(mask.c_str(), pszName)) return true;
    const auto& shortNames = TheStandIns().shortNames;
    auto it = shortNames.find(pszName);
    return it != shortNames.end() && MatchesMask(mask.c_str(), it->second.c_str());
}

bool IsFolderEntry(const FindState* p, const dirent* pEnt) {
    if (pEnt->d_type == DT_DIR) return true;
    if (pEnt->d_type != DT_UNKNOWN && pEnt->d_type != DT_LNK) return false;
    // Like Windows, a link is listed with what it leads to.
    std::string path = (p->folder.empty() ? std::string(".") : p->folder) + "/" + pEnt->d_name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotsName(const char* psz) { return psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0)); }

// The next match into pEntry; FALSE at the end, with *pdwError 0, or on a failure, with errno.
BOOL ReadMatch(FindState* p, CFileFind::Entry* pEntry, DWORD* pdwError) {
    *pdwError = 0;
    if (p->pEnd && p->nDelivered >= p->pEnd->nEntries) {
        *pdwError = (DWORD)p->pEnd->nError;
        return FALSE;
    }
    for (;;) {
        errno = 0;  // readdir tells its end from a failure by errno alone
        dirent* pEnt = readdir(p->pDir);
        if (!pEnt) {
            *pdwError = (DWORD)errno;
            return FALSE;
        }
        size_t nLength = strlen(pEnt->d_name);
        if (nLength >= sizeof(pEntry->szName) || !Matches(p->mask, pEnt->d_name)) continue;
        memcpy(pEntry->szName, pEnt->d_name, nLength + 1);
        pEntry->bFolder = IsFolderEntry(p, pEnt);
        std::string path = (p->folder.empty() ? std::string(".") : p->folder) + "/" + pEnt->d_name;
        pEntry->cbSize = 0;
        pEntry->kind = ExamineEntry(path.c_str(), &pEntry->cbSize);
        if (!IsDotsName(pEntry->szName)) p->nDelivered++;
        return TRUE;
    }
}

const StandInListingEnd* ListingEndOf(const std::string& folder) {
    const auto& ends = TheStandIns().listingEnds;
    auto it = ends.find(folder);
    return it == ends.end() ? nullptr : &it->second;
}
}  // namespace

FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry, DWORD* pdwError) {
    std::string pattern = ToPosixPath(pszPattern);
    size_t nSlash = pattern.rfind('/');
    FindState* p = new FindState;
    p->folder = nSlash == std::string::npos ? std::string() : pattern.substr(0, nSlash == 0 ? 1 : nSlash);
    p->mask = nSlash == std::string::npos ? pattern : pattern.substr(nSlash + 1);
    p->pEnd = ListingEndOf(p->folder);
    p->nDelivered = 0;
    p->pDir = opendir(p->folder.empty() ? "." : p->folder.c_str());
    *pdwError = p->pDir ? 0 : (DWORD)errno;
    if (!p->pDir || !ReadMatch(p, pEntry, pdwError)) {
        SysFindClose(p);
        return nullptr;
    }
    return p;
}

BOOL SysFindNext(FindState* p, CFileFind::Entry* pEntry, DWORD* pdwError) { return ReadMatch(p, pEntry, pdwError); }

void SysFindClose(FindState* p) {
    if (p->pDir) closedir(p->pDir);
    delete p;
}
