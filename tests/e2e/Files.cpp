#include "Files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace e2e {

std::string WinPath(const std::string& linuxPath) {
    std::string out = "Z:" + linuxPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a + "\\" + b;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ShortPath(const std::string& path) {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetShortPathNameW(Wide(path).c_str(), buffer.data(), (DWORD)buffer.size());
    return n > 0 && n < buffer.size() ? Utf8(buffer.data()) : std::string();
}

namespace {
// A plain absolute path with the \\?\ prefix, so that a name that ends in a dot or a blank
// is that name; any other path as it is.
std::wstring Exact(const std::string& path) {
    bool bPlain = path.size() > 3 && path[1] == ':' && path[2] == '\\' && path.find("\\.") == std::string::npos &&
                  path.find('/') == std::string::npos;
    return bPlain ? L"\\\\?\\" + Wide(path) : Wide(path);
}
}  // namespace

bool IsFolder(const std::string& path) {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::string& path) {
    if (path.empty() || IsFolder(path)) return;
    size_t cut = path.find_last_of('\\');
    if (cut != std::string::npos && cut > 2) MakeFolders(path.substr(0, cut));
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr) && !IsFolder(path))
        ADD_FAILURE() << "cannot create folder " << path << " (error " << GetLastError() << ")";
}

void PutFile(const std::string& path, const std::string& content) {
    size_t cut = path.find_last_of('\\');
    if (cut != std::string::npos) MakeFolders(path.substr(0, cut));
    HANDLE h = CreateFileW(Exact(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << path << " (error " << GetLastError() << ")";
        return;
    }
    DWORD dw = 0;
    if (!::WriteFile(h, content.data(), (DWORD)content.size(), &dw, nullptr) || dw != content.size())
        ADD_FAILURE() << "short write to " << path;
    CloseHandle(h);
}

std::string FileContent(const std::string& path) {
    HANDLE h = CreateFileW(Exact(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void CopyFileTo(const std::string& from, const std::string& to) {
    size_t cut = to.find_last_of('\\');
    if (cut != std::string::npos) MakeFolders(to.substr(0, cut));
    if (!CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE))
        ADD_FAILURE() << "cannot copy " << from << " to " << to << " (error " << GetLastError() << ")";
}

std::string UnixPath(const std::string& path) {
    typedef char*(CDECL * UnixNameFn)(LPCWSTR);
    auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* unix = fn(Wide(path).c_str());
    if (!unix) return {};
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

void RunLinux(const std::string& program, const std::string& commandLine) {
    std::wstring line = Wide(commandLine);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(Wide(program).c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot run " << program;
        return;
    }
    // Wine can neither wait for a Linux program nor give its exit code: callers look at its effect.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

namespace {
template <typename Fn>
bool Within(DWORD ms, Fn done) {
    for (DWORD start = GetTickCount(); !done(); Sleep(10))
        if (GetTickCount() - start > ms) return false;
    return true;
}
}  // namespace

bool MakeSymlink(const std::string& target, const std::string& link) {
    // The link's folder is mapped, the link itself not yet.
    size_t cut = link.find_last_of('\\');
    std::string unixTarget = UnixPath(target), unixFolder = UnixPath(link.substr(0, cut));
    if (unixTarget.empty() || unixFolder.empty()) return false;
    RunLinux("Z:\\bin\\ln", "ln -s \"" + unixTarget + "\" \"" + unixFolder + "/" + link.substr(cut + 1) + "\"");
    return Within(15000, [&] {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(Wide(link).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        return true;
    });
}

namespace {
// Under Wine, removing a link removes what it leads to; the tests make no links, and any
// that appear are left alone.
bool IsLink(DWORD attributes) { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }

template <typename Fn>
void ForEachEntry(const std::string& folder, Fn fn) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(Join(folder, "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        fn(fd);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void ReadTreeInto(const std::string& root, const std::string& rel, Tree& tree) {
    ForEachEntry(Join(root, rel), [&](const WIN32_FIND_DATAW& fd) {
        std::string child = Join(rel, Utf8(fd.cFileName));
        if (IsLink(fd.dwFileAttributes)) {
            tree[child] = "<link>";
        } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[child] = kFolder;
            ReadTreeInto(root, child, tree);
        } else {
            tree[child] = FileContent(Join(root, child));
        }
    });
}
}  // namespace

void DeleteTree(const std::string& path) {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || IsLink(a)) return;
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(Wide(path).c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(Exact(path).c_str());
        return;
    }
    std::vector<std::string> children;
    ForEachEntry(path, [&](const WIN32_FIND_DATAW& fd) { children.push_back(Join(path, Utf8(fd.cFileName))); });
    for (const std::string& child : children) DeleteTree(child);
    RemoveDirectoryW(Wide(path).c_str());
}

Tree ReadTree(const std::string& root) {
    Tree tree;
    ReadTreeInto(root, "", tree);
    return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
    MakeFolders(root);
    for (const auto& [rel, content] : tree) {
        if (content == kFolder)
            MakeFolders(Join(root, rel));
        else
            PutFile(Join(root, rel), content);
    }
}

ScratchFolder::ScratchFolder() {
    static int s_count = 0;
    char szTemp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof szTemp, szTemp);
    std::string base = (n > 0 && n < sizeof szTemp) ? std::string(szTemp, n) : std::string("C:\\");
    if (base.back() == '\\') base.pop_back();
    m_path = Join(base, "orvex-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_count));
    DeleteTree(m_path);
    MakeFolders(m_path);
}

ScratchFolder::~ScratchFolder() {
    DeleteTree(m_path);
    // Links that a case made are gone only with Linux's rm, which never follows them.
    std::string unix = UnixPath(m_path);
    if (Exists(m_path) && unix.find("/orvex-e2e-") != std::string::npos) {
        RunLinux("Z:\\bin\\rm", "rm -rf \"" + unix + "\"");
        Within(15000, [&] { return !Exists(m_path); });
    }
    if (Exists(m_path)) ADD_FAILURE() << "scratch folder " << m_path << " could not be removed";
}

}  // namespace e2e
