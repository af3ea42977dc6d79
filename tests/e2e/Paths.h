// Where the build put the programs under test, as Windows paths.
#pragma once
#include <string>

#include "Files.h"

namespace e2e {
inline std::string BinDir() { return WinPath(ORVEX_BIN_DIR); }
inline std::string BinExe(const std::string& name) { return Join(BinDir(), name + ".exe"); }
}  // namespace e2e
