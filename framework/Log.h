// The run log, for support: each run appends one block of lines to ORVEX-launcher.log in the
// user's temp folder. A log that cannot be opened or written is skipped without a word, so
// nothing that the program does depends on it.
#pragma once
#include "CString.h"

// Opens the log for this run; a log over 256 KiB is renamed to ORVEX-launcher.log.1 first.
void LogOpen();
void LogClose();

// One line: the platform puts the local time in front. Formats as CString::Format does; in the
// texts that it is given, each byte of a control character (below 0x20, and 0x7F), of U+0085,
// U+2028 and U+2029, and the backslash of a \x and two hex digits, comes out as \xNN (NN in
// hex): each \x and two hex digits of the log is one byte of the UTF-8 text, all else is itself.
void LogLine(const char* pszFormat, ...);
// "<operation> failed: <path>: error <code>: <the system's message>".
void LogFailure(const char* pszOperation, const char* pszPath, DWORD dwError);
// "<question> Yes", "No", or that the box could not be shown (nAnswer 0).
void LogAnswer(const char* pszQuestion, int nAnswer);

// A failed entry of a walk, as LogFailure writes it, and one that no system call reported:
// "<operation> failed: <path>: <why>". A run writes its first 1,000 failed entries, and 1 MiB of
// their text, at most; the next other line is preceded by the count of those left out.
void LogEntryFailure(const char* pszOperation, const char* pszPath, DWORD dwError);
void LogRefusal(const char* pszOperation, const char* pszPath, const char* pszWhy);

// The block's last line, "end"; the next block's failed entries are counted afresh.
void LogEnd();

// The block's first line: "process 4242 on Windows 10.0 build 19045, token not elevated", so that
// the blocks of runs at the same time, a first run's and its relaunch's above all, are told apart.
void LogBlockStart();
// While another run writes its block (the relaunch that this run waits for), this run writes
// nothing and lets the file go, after a line that says so (pszWhat: what it waits for), and
// holds what it logs meanwhile; LogResume opens the file again, and the run's lines go on in a
// block of their own, that begins as LogBlockStart's, "again after" pszWhat, with the held
// lines next. So no two runs' blocks are ever interleaved.
void LogPause(const char* pszWhat);
void LogResume(const char* pszWhat);

// The error of the system call that has just failed, to be read before anything else runs.
DWORD LastSystemError();
// Sets it again, for a caller that made other calls after the one that failed.
void SetLastSystemError(DWORD dwError);

// The platform's half.
BOOL SysLogActive();  // whether lines are taken at all
CString SysLogText(const CString& strText);  // the program's text in UTF-8
void SysLogWrite(const CString& strLine);    // one line, already UTF-8
CString SysErrorText(DWORD dwError);  // one line, empty when the system has none
CString SysRunFacts();  // "process 4242 on Windows 10.0 build 19045"
