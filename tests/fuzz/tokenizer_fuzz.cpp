// Feeds arbitrary command lines to the tokenizer and checks it against a plain model.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StandIns.h"

namespace {
// The splitting rules written the obvious way, with strings.
std::vector<std::string> Model(const std::string& line) {
    std::vector<std::string> tokens;
    bool bSpaceEnds = line.empty() || line[0] != '"';
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && (line[i] == '"' || line[i] == ' ')) i++;
        if (i >= n) break;
        size_t nStart = i;
        while (i < n && line[i] != '"' && !(bSpaceEnds && line[i] == ' ')) i++;
        std::string token = line.substr(nStart, i - nStart);
        if (i >= n) {
            tokens.push_back(token);
            break;
        }
        while (!token.empty() && token.back() == ' ') token.pop_back();
        tokens.push_back(token);
        bSpaceEnds = false;
        i++;
    }
    return tokens;
}

void Check(bool bOk, const char* pszWhat) {
    if (!bOk) {
        fprintf(stderr, "tokenizer fault: %s\n", pszWhat);
        abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::string line(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
    std::string original = line;
    TheStandIns().pszCommandLine = line.c_str();
    char** ppszArgv = nullptr;
    int nCount = ParseCommandLine(&ppszArgv);

    Check(line == original, "the system's string changed");
    Check(g_nCmdLineCopyCapacity >= (int)line.size() + 1, "copy block smaller than the line");
    Check(nCount <= g_nArgvCapacity && g_nArgvCapacity % 10 == 0, "token array capacity");
    Check(ppszArgv == g_ppszArgv, "caller's variable not set");
    std::vector<std::string> model = Model(line);
    Check((size_t)nCount == model.size(), "token count differs from the model");
    const char* pszCopyEnd = g_pszCmdLineCopy + line.size();
    for (int i = 0; i < nCount; i++) {
        const char* psz = ppszArgv[i];
        Check(psz >= g_pszCmdLineCopy && psz < pszCopyEnd, "token outside the copy");
        size_t nLength = strlen(psz);
        Check(psz + nLength <= pszCopyEnd, "token runs past the copy");
        Check(nLength > 0, "empty token");
        Check(!memchr(psz, '"', nLength), "token holds a quote");
        Check(i == 0 || psz > ppszArgv[i - 1] + strlen(ppszArgv[i - 1]), "tokens overlap or are out of order");
        Check(model[i] == psz, "token differs from the model");
    }
    return 0;
}
