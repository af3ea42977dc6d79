// The POSIX half's file copy and the tests' faults, shared by its file operations.
#pragma once
#include <sys/types.h>

#include <string>

// Copies from the current offsets to the end of the input, nSize bytes expected; false on failure.
bool CopyFileData(int fdIn, int fdOut, off_t nSize);
// Whether the tests refuse writes below a folder that holds target (StandIns::refuseWritesUnder).
bool WritesRefused(const std::string& target);
// Whether the tests fail this call on this path (StandIns::fileFault); errno is then set.
bool InjectedFault(const char* pszCall, const std::string& path);
