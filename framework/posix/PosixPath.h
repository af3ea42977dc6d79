// Paths of the program's code use \ as Windows does; POSIX calls get / instead.
#pragma once
#include <string>

#include "FileSystem.h"
#include "WinApi.h"

// By character: a double-byte code page's second byte may be 0x5C and is no separator.
inline std::string ToPosixPath(const char* pszPath) {
    std::string s(pszPath ? pszPath : "");
    for (const char* p = s.c_str(); *p; p = NextPathChar(p))
        if (*p == '\\') s[p - s.c_str()] = '/';
    return s;
}

// Copies the regular file open at fdIn, from its offset, over pszTarget, creating or replacing
// it; FALSE with errno set (ENOTSUP for a file that is not regular).
BOOL CopyFromDescriptor(int fdIn, const char* pszTarget);
// The same, with bNew into a file that must not exist yet, with the source's modification
// time; nothing is left there on failure.
BOOL CopyFromDescriptorTo(int fdIn, const char* pszTarget, bool bNew, int* pfdKept = nullptr);
