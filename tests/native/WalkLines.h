// The run log's lines of the tree walks as the native tests expect them.
#pragma once
#include <cstring>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// A failure as the log writes it, with the system's text for the error.
inline std::string Failed(const std::string& operation, const std::string& path, int error) {
    return operation + " failed: " + path + ": error " + std::to_string(error) + ": " + strerror(error);
}
inline std::string Refused(const std::string& operation, const std::string& path, const std::string& why) {
    return operation + " failed: " + path + ": " + why;
}

// The walks join names with a backslash, and the log shows the paths as they were joined.
inline std::string Joined(const std::string& folder, const std::string& rel) {
    std::string out = folder + "\\" + rel;
    for (size_t i = folder.size(); i < out.size(); i++)
        if (out[i] == '/') out[i] = '\\';
    return out;
}
