// The launcher's run log as the tests read it: its lines with their times taken apart, the
// local time in the same form, and the system's message for an error code.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

struct RunLog {
    std::vector<std::string> times;  // each line's leading time; "" for a line without one
    std::vector<std::string> lines;  // each line without its time and the blank after it
};
// The lines of a log's text, each ended by CR LF.
RunLog ParseRunLog(const std::string& text);
// The log file's lines; none when there is no such file.
RunLog ReadRunLog(const std::string& path);

// The local time now as the log writes it: "YYYY-MM-DDThh:mm:ss.mmm".
std::string LocalTimeNow();

// A number as the log and the progress window write it: "3,087,872".
std::string GroupedNumber(unsigned long long n);
// An attempt's line with its time masked: "attempt 1: copied: 3 files written, 12 bytes in * ms".
std::string MaskedAttemptTime(const std::string& line);

// A block's first line with its process id masked: "process * on Windows 10.0 build 19045, ...".
std::string MaskedProcess(const std::string& line);
// The block's first line as the launcher writes it on this system, the process id masked.
std::string BlockStart(bool elevated);
// The process id of a block's first line; 0 when the line is none.
DWORD BlockProcess(const std::string& line);

// FormatMessage's text for an error code, on one line, as the launcher's log quotes it.
std::string SystemMessage(DWORD error);

}  // namespace e2e
