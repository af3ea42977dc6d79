// Trees as data for the update tests: build a tree from a list of entries, and take the
// whole state of a folder back as a sorted list in the same notation.
//
//   "a/b.txt=text"   a file with its contents ("a/b.txt=" is an empty file)
//   "a/"             a folder
//   "a/l -> target"  a symbolic link, target as written
//
// The snapshot works with descriptors relative to each folder, so it also reads trees whose
// paths are longer than PATH_MAX, and it never follows a link.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

using Tree = std::vector<std::string>;

namespace treedata {
inline void Check(bool bOk, const std::string& what) {
    if (!bOk) throw std::runtime_error(what);
}

inline void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) Check(false, "mkdir " + part);
        }
    }
}

inline std::string Parent(const std::string& path) {
    size_t n = path.rfind('/');
    return n == std::string::npos ? std::string() : path.substr(0, n);
}

inline std::string ReadAllAt(int dirfd, const char* pszName) {
    int fd = openat(dirfd, pszName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    Check(fd >= 0, std::string("open ") + pszName);
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, (size_t)n);
    close(fd);
    return data;
}

inline void SnapshotAt(int dirfd, const std::string& prefix, Tree& out) {
    int fd = dup(dirfd);
    DIR* pDir = fdopendir(fd);
    Check(pDir != nullptr, "opendir " + prefix);
    std::vector<std::string> names;
    while (dirent* p = readdir(pDir))
        if (strcmp(p->d_name, ".") != 0 && strcmp(p->d_name, "..") != 0) names.push_back(p->d_name);
    closedir(pDir);
    for (const std::string& name : names) {
        std::string rel = prefix + name;
        struct stat st;
        Check(fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0, "stat " + rel);
        if (S_ISLNK(st.st_mode)) {
            char sz[4096];
            ssize_t n = readlinkat(dirfd, name.c_str(), sz, sizeof sz);
            Check(n >= 0, "readlink " + rel);
            out.push_back(rel + " -> " + std::string(sz, (size_t)n));
        } else if (S_ISDIR(st.st_mode)) {
            out.push_back(rel + "/");
            int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            Check(sub >= 0, "open folder " + rel);
            SnapshotAt(sub, rel + "/", out);
            close(sub);
        } else {
            out.push_back(rel + "=" + ReadAllAt(dirfd, name.c_str()));
        }
    }
}

inline void RemoveAllAt(int dirfd, const char* pszName) {
    struct stat st;
    if (fstatat(dirfd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        int sub = openat(dirfd, pszName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (sub >= 0) {
            DIR* pDir = fdopendir(dup(sub));
            std::vector<std::string> names;
            while (dirent* p = pDir ? readdir(pDir) : nullptr)
                if (strcmp(p->d_name, ".") != 0 && strcmp(p->d_name, "..") != 0) names.push_back(p->d_name);
            if (pDir) closedir(pDir);
            for (const std::string& name : names) RemoveAllAt(sub, name.c_str());
            close(sub);
        }
        unlinkat(dirfd, pszName, AT_REMOVEDIR);
    } else {
        unlinkat(dirfd, pszName, 0);
    }
}
}  // namespace treedata

// Makes every entry below root (root itself is created when missing).
inline void BuildTree(const std::string& root, std::initializer_list<std::string> entries) {
    treedata::MakeFolders(root);
    for (const std::string& e : entries) {
        size_t nArrow = e.find(" -> ");
        if (nArrow != std::string::npos) {
            std::string path = root + "/" + e.substr(0, nArrow);
            treedata::MakeFolders(treedata::Parent(path));
            treedata::Check(symlink(e.substr(nArrow + 4).c_str(), path.c_str()) == 0, "symlink " + path);
        } else if (!e.empty() && e.back() == '/') {
            treedata::MakeFolders(root + "/" + e.substr(0, e.size() - 1));
        } else {
            size_t nEq = e.find('=');
            treedata::Check(nEq != std::string::npos, "entry without '=': " + e);
            std::string path = root + "/" + e.substr(0, nEq);
            treedata::MakeFolders(treedata::Parent(path));
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            treedata::Check(fd >= 0, "create " + path);
            std::string data = e.substr(nEq + 1);
            treedata::Check(write(fd, data.data(), data.size()) == (ssize_t)data.size(), "write " + path);
            close(fd);
        }
    }
}

// Everything below root, sorted; empty when root is missing.
inline Tree Snapshot(const std::string& root) {
    Tree out;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    treedata::SnapshotAt(fd, "", out);
    close(fd);
    std::sort(out.begin(), out.end());
    return out;
}

// Sorted, for comparison with a snapshot.
inline Tree Sorted(Tree t) {
    std::sort(t.begin(), t.end());
    return t;
}

// Builds below root a chain of nested folders whose full path exceeds PATH_MAX, with a file
// "leaf" at its end, using descriptors relative to each level. Returns the chain's entries in
// snapshot notation (relative to root), the folders and then the file.
inline Tree BuildDeepChain(const std::string& root, const std::string& first, int nLevels, const std::string& leafData) {
    Tree entries;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    treedata::Check(fd >= 0, "open " + root);
    std::string rel;
    std::string level(200, 'd');
    for (int i = 0; i < nLevels; i++) {
        std::string name = i == 0 ? first : level;
        treedata::Check(mkdirat(fd, name.c_str(), 0777) == 0, "mkdirat");
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        treedata::Check(sub >= 0, "openat");
        close(fd);
        fd = sub;
        rel += name + "/";
        entries.push_back(rel);
    }
    int file = openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    treedata::Check(file >= 0 && write(file, leafData.data(), leafData.size()) == (ssize_t)leafData.size(), "leaf");
    close(file);
    close(fd);
    entries.push_back(rel + "leaf=" + leafData);
    return entries;
}

// Removes a tree of any depth; for the end of a test whose tree the TempDir could not remove.
inline void RemoveDeep(const std::string& path) {
    std::string parent = treedata::Parent(path);
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    treedata::RemoveAllAt(fd, path.substr(parent.size() + 1).c_str());
    close(fd);
}

// Marks a file or folder immutable (chattr +i, through the ioctl) for its lifetime: then
// even root can neither remove it nor, for a folder, change its entries. Ok() is false where
// the file system or the process's capabilities do not allow the flag.
class Immutable {
public:
    explicit Immutable(const std::string& path) : m_path(path) { m_bOk = Set(true); }
    ~Immutable() {
        if (m_bOk) Set(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool Ok() const { return m_bOk; }
    void Release() {
        if (m_bOk) Set(false);
        m_bOk = false;
    }

private:
    bool Set(bool bOn) {
        int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool bOk = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (bOk) {
            flags = bOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            bOk = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return bOk;
    }
    std::string m_path;
    bool m_bOk;
};
