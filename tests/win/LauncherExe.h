// The built launcher.exe (LAUNCHER_EXE, a Linux path) as Wine's Z: drive names it.
#pragma once
#include <string>

inline std::string LauncherPath() {
    std::string path = "Z:" LAUNCHER_EXE;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
