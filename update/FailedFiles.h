// The entries that failed in an attempt, kept for the "Try again?" box: when the first of them
// was a file in use, the box names the programs that hold the files in use; when it was the
// staging folder itself, not found, the box says so.
#pragma once
#include "CString.h"

// Called by the walks for each failed entry, one at a time, from the thread that they run on.
void NoteFailedFile(const char* pszPath, DWORD dwError);
// Before each attempt.
void ForgetFailedFiles();

// The line that the box adds under its text, with the blank line before it: "In use by: ORVEX
// Viewer (orvex.exe)"; empty when the first failed entry was not a file in use, or the system
// names no program. Read once the attempt has ended.
CString InUseLine();

// The line that the box adds under its text: "The folder <staging> does not exist." when the
// first failed entry was the staging folder, not found (the folder named as given); else InUseLine.
CString FailureLine(const char* pszStagingFolder);
