// UTF-8 and UTF-16 for the Windows tests: their texts are UTF-8, and they reach the system
// through the wide calls, which take names in any script and paths of any length; and files
// written and read by such a wide path.
#pragma once
#include <windows.h>

#include <string>

inline std::wstring Wide(const std::string& s) {
    std::wstring w(s.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], (int)w.size()));
    return w;
}

inline std::string Utf8(const std::wstring& w) {
    std::string s(w.size() * 3, '\0');
    s.resize(WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], (int)s.size(), nullptr, nullptr));
    return s;
}

// Creates or replaces the file with data; false when it could not be opened.
inline bool WriteWideFile(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD dw;
    ::WriteFile(h, data.data(), (DWORD)data.size(), &dw, nullptr);
    CloseHandle(h);
    return true;
}

// The file's whole contents, or "<unreadable>".
inline std::string ReadWideFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<unreadable>";
    std::string data;
    char buffer[4096];
    DWORD n;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) data.append(buffer, n);
    CloseHandle(h);
    return data;
}
