// Paths of the program's code use \ as Windows does; POSIX calls get / instead.
#pragma once
#include <string>

inline std::string ToPosixPath(const char* pszPath) {
    std::string s(pszPath ? pszPath : "");
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}
