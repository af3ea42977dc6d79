// A fresh folder per test case, removed with everything in it at the end.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        char szTemplate[] = "/tmp/orvex-test-XXXXXX";
        m_path = mkdtemp(szTemplate);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    void WriteFile(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
        std::ofstream(*this / rel, std::ios::binary) << content;
    }
    void MakeFolder(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }

private:
    std::string m_path;
};
