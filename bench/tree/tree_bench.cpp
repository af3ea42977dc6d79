// The native tree walks as commands, for bench/tree/run.sh: it times them against cp -r and
// rm -rf, and reads their peak memory.
//
//   tree_bench copy <source> <target>      CopyTree; exit status 0 when it returned nonzero
//   tree_bench remove <path>               RemoveTree; exit status 0 when it returned TRUE
//   tree_bench cycle <source> <target>     CopyTree, then RemoveTree of the target; prints
//                                          "maxrss_kib=<peak resident set in KiB>"
//   tree_bench generate <root> <files> <folders> <min bytes> <max bytes> [<seed>]
//                                          a tree of that many files spread over that many
//                                          folders (nested up to three deep), random sizes
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TreeWalk.h"

namespace {
uint64_t g_nState = 0x9E3779B97F4A7C15ull;

uint64_t Next() {  // xorshift64*
    g_nState ^= g_nState >> 12;
    g_nState ^= g_nState << 25;
    g_nState ^= g_nState >> 27;
    return g_nState * 0x2545F4914F6CDD1Dull;
}

int Generate(const char* pszRoot, long nFiles, long nFolders, long nMin, long nMax) {
    std::string root = pszRoot;
    if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) return perror(pszRoot), 1;
    // Folder i > 0 hangs below folder (i - 1) / 8, so the tree is a few levels deep.
    std::vector<std::string> folders{root};
    for (long i = 1; i < nFolders; i++) {
        std::string path = folders[(size_t)(i - 1) / 8] + "/d" + std::to_string(i);
        if (mkdir(path.c_str(), 0777) != 0) return perror(path.c_str()), 1;
        folders.push_back(path);
    }
    std::vector<char> buffer((size_t)nMax);
    for (long i = 0; i < nFiles; i++) {
        long nSize = nMin + (long)(Next() % (uint64_t)(nMax - nMin + 1));
        for (long j = 0; j < nSize; j += 8) {
            uint64_t r = Next();
            memcpy(&buffer[(size_t)j], &r, (size_t)(nSize - j < 8 ? nSize - j : 8));
        }
        std::string path = folders[(size_t)i % folders.size()] + "/f" + std::to_string(i) + ".dat";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, buffer.data(), (size_t)nSize) != (ssize_t)nSize) return perror(path.c_str()), 1;
        close(fd);
    }
    return 0;
}

void Usage() {
    fprintf(stderr,
            "usage: tree_bench copy <source> <target> | remove <path> | cycle <source> <target>\n"
            "       | generate <root> <files> <folders> <min bytes> <max bytes> [<seed>]\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage(), 2;
    std::string mode = argv[1];
    if (mode == "copy" && argc == 4) return CopyTree(argv[2], argv[3]) ? 0 : 1;
    if (mode == "remove" && argc == 3) return RemoveTree(argv[2]) ? 0 : 1;
    if (mode == "cycle" && argc == 4) {
        BOOL bCopied = CopyTree(argv[2], argv[3]);
        BOOL bRemoved = RemoveTree(argv[3]);
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        printf("maxrss_kib=%ld\n", ru.ru_maxrss);
        return bCopied && bRemoved ? 0 : 1;
    }
    if (mode == "generate" && (argc == 7 || argc == 8)) {
        if (argc == 8) g_nState ^= strtoull(argv[7], nullptr, 10) * 0x100000001B3ull;
        long nMax = atol(argv[6]), nMin = atol(argv[5]);
        if (nMin < 0 || nMax < nMin) return Usage(), 2;
        return Generate(argv[2], atol(argv[3]), atol(argv[4]) < 1 ? 1 : atol(argv[4]), nMin, nMax);
    }
    Usage();
    return 2;
}
