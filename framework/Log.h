// The run log, for support: each run appends one block of lines to ORVEX-launcher.log in the
// user's temp folder. A log that cannot be opened or written is skipped without a word, so
// nothing that the program does depends on it.
#pragma once
#include "CString.h"

// Opens the log for this run; a log over 256 KiB is renamed to ORVEX-launcher.log.1 first.
void LogOpen();
void LogClose();

// One line: the platform puts the local time in front. Formats as CString::Format does; the
// control characters (below 0x20, and 0x7F) of the texts that it is given come out as \xNN.
void LogLine(const char* pszFormat, ...);
// "<operation> failed: <path>: error <code>: <the system's message>".
void LogFailure(const char* pszOperation, const char* pszPath, DWORD dwError);
// "<question> Yes", "No", or that the box could not be shown (nAnswer 0).
void LogAnswer(const char* pszQuestion, int nAnswer);
// A failure that no system call reported: "<operation> failed: <path>: <why>".
void LogRefusal(const char* pszOperation, const char* pszPath, const char* pszWhy);

// The error of the system call that has just failed, to be read before anything else runs.
DWORD LastSystemError();

// The platform's half.
BOOL SysLogActive();  // whether lines are taken at all
void SysLogWrite(const CString& strText);
CString SysErrorText(DWORD dwError);  // one line, empty when the system has none
