// A whole update run, stopped or failed at one query of the folder layer's fault hook, and
// what the installation may look like afterwards. Each query counts (any call name, any path),
// so the walk stops at every call that may change the file system, and at a few that do not.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CWnd.h"
#include "StandIns.h"
#include "TempDir.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace crash {
const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";
// The exit status of a child that reached its stop, and of one that ran to the end.
const int kStopped = 77;
const int kCompleted = 0;

// What a snapshot shows of one name: a folder, or a file and its bytes.
struct Entry {
    bool bFolder;
    std::string data;
    bool operator==(const Entry& o) const { return bFolder == o.bFolder && data == o.data; }
};
using Entries = std::map<std::string, Entry>;

inline Entries Parse(const Tree& tree) {
    Entries out;
    for (const std::string& e : tree) {
        if (!e.empty() && e.back() == '/') {
            out[e.substr(0, e.size() - 1)] = {true, ""};
        } else {
            size_t n = e.find('=');
            out[e.substr(0, n)] = {false, e.substr(n + 1)};
        }
    }
    return out;
}

inline std::string BaseName(const std::string& rel) {
    size_t n = rel.rfind('/');
    return n == std::string::npos ? rel : rel.substr(n + 1);
}

// A name that the launcher makes for itself beside the installation's own.
inline bool IsOurs(const std::string& rel) { return BaseName(rel).rfind("+orvex", 0) == 0; }

// The installation before and after the update, relative to its folder.
struct Versions {
    Entries old, staged;

    Entries New() const {
        Entries out = old;
        for (const auto& [name, e] : staged) out[name] = e;
        return out;
    }
};

inline std::string FolderOf(const std::string& rel) {
    size_t n = rel.rfind('/');
    return n == std::string::npos ? std::string() : rel.substr(0, n + 1);
}

// Where a missing file's old bytes still are: a file of ours beside it, or nowhere.
inline std::string KeptAs(const std::string& name, const Entry& old, const Entries& now) {
    if (old.bFolder) return "";
    for (const auto& [other, e] : now)
        if (IsOurs(other) && FolderOf(other) == FolderOf(name) && !e.bFolder && e.data == old.data)
            return " (old bytes in " + BaseName(other) + ")";
    return " (old bytes gone)";
}

// Every way in which the installation breaks the rule that each name that was there is there,
// whole, old or new, and that nothing else is there but the update's own names and files of
// ours: "missing a", "torn a", "stray b". Empty when none.
inline std::vector<std::string> Breaks(const Versions& v, const Entries& now) {
    std::vector<std::string> out;
    for (const auto& [name, e] : v.old) {
        auto it = now.find(name);
        auto staged = v.staged.find(name);
        if (it == now.end()) {
            out.push_back("missing " + name + KeptAs(name, e, now));
        } else if (it->second.bFolder != e.bFolder) {
            out.push_back("changed kind " + name);
        } else if (!e.bFolder && it->second.data != e.data &&
                   (staged == v.staged.end() || it->second.data != staged->second.data)) {
            out.push_back("torn " + name);
        }
    }
    for (const auto& [name, e] : now) {
        if (v.old.count(name) || IsOurs(name)) continue;
        auto staged = v.staged.find(name);
        if (staged == v.staged.end() || staged->second.bFolder != e.bFolder) {
            out.push_back("stray " + name);
        } else if (!e.bFolder && e.data != staged->second.data) {
            out.push_back("torn " + name);
        }
    }
    return out;
}

// The same, without our own names: exactly old or exactly new.
inline Entries WithoutOurs(const Entries& now) {
    Entries out;
    for (const auto& [name, e] : now)
        if (!IsOurs(name)) out[name] = e;
    return out;
}

inline std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Replaced files (one read-only), an added file beside them, a kept file and a nested new folder.
const char kReadOnly[] = "bin/core.dll";

inline void BuildFixture(const std::string& root) {
    BuildTree(root, {"inst/bin/orvex.exe=old exe", "inst/bin/core.dll=old core", "inst/data/keep.dat=mine",
                     "inst/readme.txt=old readme", "stage/bin/orvex.exe=new exe", "stage/bin/core.dll=new core",
                     "stage/bin/extra.dll=added", "stage/readme.txt=new readme",
                     "stage/plugins/fresh/deep.dat=deep"});
    chmod((root + "/inst/" + kReadOnly).c_str(), 0444);
}

inline Tree AsTree(const Entries& entries) {
    Tree out;
    for (const auto& [name, e] : entries) out.push_back(e.bFolder ? name + "/" : name + "=" + e.data);
    return Sorted(out);
}

// The boxes' answers of a run that gives up at the first failure: OK to the notice, No after.
inline void AnswerNoToFailures() {
    TheStandIns().answers = {IDOK, IDNO, IDNO, IDNO};
}

// One run of update mode on root/stage over root/inst, as the dispatch starts it.
inline void RunUpdate(const std::string& root) {
    SetRegString(kKey, "installpath", root + "/inst");
    CWnd owner;
    owner.m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
    ApplyUpdate(&owner, (root + "/stage").c_str());
}

// How many fault queries a whole run makes, and which, as "<call> <path below root>".
inline std::vector<std::string> QueriesOfAWholeRun(const std::string& root) {
    auto pQueries = std::make_shared<std::vector<std::string>>();
    ResetStandIns();
    AnswerNoToFailures();
    TheStandIns().fileFault = [=](const std::string& call, const std::string& path) {
        pQueries->push_back(call + " " + (path.rfind(root, 0) == 0 ? path.substr(root.size() + 1) : path));
        return 0;
    };
    RunUpdate(root);
    ResetStandIns();
    return *pQueries;
}

// Runs the update in a child process that ends itself (as a kill would) at the nth query.
// Returns kStopped or kCompleted (or another status: the child broke); *pStop gets the query.
inline int RunStoppedAt(const std::string& root, int n, std::string* pStop) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        ResetStandIns();
        AnswerNoToFailures();
        int nSeen = 0;
        TheStandIns().fileFault = [&](const std::string& call, const std::string& path) {
            if (++nSeen < n) return 0;
            std::string what = call + " " + (path.rfind(root, 0) == 0 ? path.substr(root.size() + 1) : path);
            ssize_t nWritten = write(fds[1], what.data(), what.size());
            (void)nWritten;
            _exit(kStopped);
            return 0;
        };
        RunUpdate(root);
        _exit(kCompleted);  // no exit handlers: the parent's test state is the parent's
    }
    close(fds[1]);
    char sz[4096];
    ssize_t nRead;
    pStop->clear();
    while ((nRead = read(fds[0], sz, sizeof sz)) > 0) pStop->append(sz, (size_t)nRead);
    close(fds[0]);
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid) return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// Runs the update here with the nth query failing with nError.
inline void RunFailingAt(const std::string& root, int n, int nError) {
    ResetStandIns();
    AnswerNoToFailures();
    auto pSeen = std::make_shared<int>(0);
    TheStandIns().fileFault = [=](const std::string&, const std::string&) { return ++*pSeen == n ? nError : 0; };
    RunUpdate(root);
    ResetStandIns();
}

// Runs the update here while another program holds the staged file rel (every open and
// delete of it refused as in use), answering No to the failure box.
inline void RunWithStagedFileHeld(const std::string& root, const std::string& rel) {
    ResetStandIns();
    AnswerNoToFailures();
    std::string held = root + "/stage/" + rel;
    TheStandIns().entryFault = [=](const std::string& path, const char*) { return path == held ? ETXTBSY : 0; };
    RunUpdate(root);
    ResetStandIns();
}

// Runs the update here while another program has the installation's file rel open (its
// check fails as in use), answering No to the failure box.
inline void RunWithTargetInUse(const std::string& root, const std::string& rel) {
    ResetStandIns();
    AnswerNoToFailures();
    TheStandIns().filesInUse.insert(root + "/inst\\" + rel);
    RunUpdate(root);
    ResetStandIns();
}

// Runs the update here with nothing in its way. Whether it started the program.
inline bool RunClean(const std::string& root) {
    ResetStandIns();
    AnswerNoToFailures();
    RunUpdate(root);
    bool bStarted = !TheStandIns().processes.empty();
    ResetStandIns();
    return bStarted;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace crash
