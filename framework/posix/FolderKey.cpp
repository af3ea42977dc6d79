#include "FolderKey.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "PosixPath.h"

CString FolderKey(const char* pszPath) {
    std::string path = ToPosixPath(pszPath);
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            char sz[48];
            snprintf(sz, sizeof sz, "%08llx-%016llx", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
            return CString(sz);
        }
        size_t nSlash = path.find_last_of('/');
        if (nSlash == std::string::npos || path.size() <= 1) return CString();
        path.erase(nSlash == 0 ? 1 : nSlash);
    }
}
