#include "RunLog.h"

#include <cctype>
#include <cstdlib>

#include "Files.h"

namespace e2e {
namespace {
// "YYYY-MM-DDThh:mm:ss.mmm": digits where the pattern has 9, the rest as it is.
bool IsTime(const std::string& text) {
    const std::string pattern = "9999-99-99T99:99:99.999";
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); i++)
        if (pattern[i] == '9' ? !isdigit((unsigned char)text[i]) : text[i] != pattern[i]) return false;
    return true;
}
}  // namespace

RunLog ReadRunLog(const std::string& path) { return ParseRunLog(FileContent(path)); }

RunLog ParseRunLog(const std::string& text) {
    RunLog log;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        if (end == std::string::npos) line = "(not ended by CR LF) " + line;
        bool timed = line.size() > 24 && IsTime(line.substr(0, 23)) && line[23] == ' ';
        log.times.push_back(timed ? line.substr(0, 23) : "");
        log.lines.push_back(timed ? line.substr(24) : line);
    }
    return log;
}

std::string LocalTimeNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char sz[32];
    wsprintfA(sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
              st.wMilliseconds);
    return sz;
}

std::string SystemMessage(DWORD error) {
    char sz[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, error, 0, sz, sizeof sz, nullptr);
    std::string text(sz, n < sizeof sz ? n : 0);
    while (!text.empty() && (unsigned char)text.back() <= ' ') text.pop_back();
    return text;
}

std::string GroupedNumber(unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string MaskedProcess(const std::string& line) {
    if (line.rfind("process ", 0) != 0) return line;
    size_t end = line.find(" on Windows ");
    return end == std::string::npos ? line : "process *" + line.substr(end);
}

std::string BlockStart(bool elevated) {
    typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW*);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    auto pfn = (RtlGetVersionFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (pfn) pfn(&info);
    return "process * on Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
           " build " + std::to_string(info.dwBuildNumber) + (elevated ? ", token elevated" : ", token not elevated");
}

DWORD BlockProcess(const std::string& line) {
    if (line.rfind("process ", 0) != 0 || line.find(" on Windows ") == std::string::npos) return 0;
    return (DWORD)strtoul(line.c_str() + 8, nullptr, 10);
}

std::string MaskedAttemptTime(const std::string& line) {
    size_t in = line.rfind(" in ");
    bool attempt = line.rfind("attempt ", 0) == 0 && line.size() > 3 && line.compare(line.size() - 3, 3, " ms") == 0;
    if (!attempt || in == std::string::npos) return line;
    return line.substr(0, in) + " in * ms";
}

}  // namespace e2e
