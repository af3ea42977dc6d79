// Files and folders of a test case, on Windows paths, and a scratch folder that is removed
// with everything in it at the end.
#pragma once
#include <map>
#include <string>

#include "Utf16.h"

namespace e2e {

// A Linux path as Wine shows it: "Z:" and the path with '\' for '/'.
std::string WinPath(const std::string& linuxPath);
// a + '\' + b.
std::string Join(const std::string& a, const std::string& b);

bool Exists(const std::string& path);
// The 8.3 form of an existing path, as the system gives it; empty when it gives none.
std::string ShortPath(const std::string& path);
bool IsFolder(const std::string& path);
// Creates the folder and every missing parent; fails the test when it cannot.
void MakeFolders(const std::string& path);
// Writes the file, making its folder first.
void PutFile(const std::string& path, const std::string& content);
std::string FileContent(const std::string& path);
void CopyFileTo(const std::string& from, const std::string& to);
// Removes a tree; never enters or removes an entry with the reparse attribute.
void DeleteTree(const std::string& path);

// The Linux path of a Windows path, as Wine maps it; empty when there is none.
std::string UnixPath(const std::string& path);
// Makes a POSIX symbolic link at `link` that leads to `target` (both Windows paths), with
// Linux's own ln: Wine has no other way to make one. True when the link is there afterwards.
bool MakeSymlink(const std::string& target, const std::string& link);
// Starts a Linux program on a command line; Wine cannot wait for it.
void RunLinux(const std::string& program, const std::string& commandLine);

// The whole state of a tree: relative path -> content; a folder is "<folder>".
// Paths use '\', and the root itself is not listed.
using Tree = std::map<std::string, std::string>;

// The tree that laying over onto base gives: each of over's entries in place of base's.
inline Tree Overlaid(const Tree& base, const Tree& over) {
    Tree t = base;
    for (const auto& [k, v] : over) t[k] = v;
    return t;
}
inline const char kFolder[] = "<folder>";
Tree ReadTree(const std::string& root);
void WriteTree(const std::string& root, const Tree& tree);

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return Join(m_path, rel); }

private:
    std::string m_path;
};

}  // namespace e2e
