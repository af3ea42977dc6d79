// Environment variables (UTF-8) set in this process only while a program is started, so that the
// program inherits them and everything else here sees its own values again afterwards.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Utf16.h"

namespace e2e {

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            std::vector<wchar_t> buffer(32768);
            DWORD n = GetEnvironmentVariableW(Wide(name).c_str(), buffer.data(), (DWORD)buffer.size());
            m_saved.push_back({name, n ? std::optional<std::string>(Utf8(buffer.data())) : std::nullopt});
            SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
        }
    }
    ~ScopedEnvironment() { Restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Restore() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            SetEnvironmentVariableW(Wide(it->first).c_str(), it->second ? Wide(*it->second).c_str() : nullptr);
        m_saved.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace e2e
