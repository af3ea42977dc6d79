// Paths of the program's code use \ as Windows does; POSIX calls get / instead.
#pragma once
#include <string>

#include "WinApi.h"

inline std::string ToPosixPath(const char* pszPath) {
    std::string s(pszPath ? pszPath : "");
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Copies the regular file open at fdIn, from its offset, over pszTarget, creating or replacing
// it; FALSE with errno set (ENOTSUP for a file that is not regular).
BOOL CopyFromDescriptor(int fdIn, const char* pszTarget);
