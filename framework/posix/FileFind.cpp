#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "CFileFind.h"
#include "PosixPath.h"

struct FindState {
    DIR* pDir;
    std::string folder;  // as given, "" for the current folder
    std::string mask;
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

bool IsFolderEntry(const FindState* p, const dirent* pEnt) {
    if (pEnt->d_type == DT_DIR) return true;
    if (pEnt->d_type != DT_UNKNOWN && pEnt->d_type != DT_LNK) return false;
    // Like Windows, a link is listed with what it leads to.
    std::string path = (p->folder.empty() ? std::string(".") : p->folder) + "/" + pEnt->d_name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL ReadMatch(FindState* p, CFileFind::Entry* pEntry) {
    while (dirent* pEnt = readdir(p->pDir)) {
        size_t nLength = strlen(pEnt->d_name);
        if (nLength >= sizeof(pEntry->szName) || !MatchesMask(p->mask.c_str(), pEnt->d_name)) continue;
        memcpy(pEntry->szName, pEnt->d_name, nLength + 1);
        pEntry->bFolder = IsFolderEntry(p, pEnt);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry) {
    std::string pattern = ToPosixPath(pszPattern);
    size_t nSlash = pattern.rfind('/');
    FindState* p = new FindState;
    p->folder = nSlash == std::string::npos ? std::string() : pattern.substr(0, nSlash == 0 ? 1 : nSlash);
    p->mask = nSlash == std::string::npos ? pattern : pattern.substr(nSlash + 1);
    p->pDir = opendir(p->folder.empty() ? "." : p->folder.c_str());
    if (!p->pDir || !ReadMatch(p, pEntry)) {
        SysFindClose(p);
        return nullptr;
    }
    return p;
}

BOOL SysFindNext(FindState* p, CFileFind::Entry* pEntry) { return ReadMatch(p, pEntry); }

void SysFindClose(FindState* p) {
    if (p->pDir) closedir(p->pDir);
    delete p;
}
