#include <algorithm>
#include <cerrno>

#include "FileHolders.h"
#include "StandIns.h"

BOOL IsFileInUse(DWORD dwError) { return dwError == ETXTBSY || dwError == EBUSY; }

// Stands in for the Restart Manager: the tests say which programs hold which file.
CString FileHolderNames(const char* const* ppszPaths, int nPaths) {
    StandIns& s = TheStandIns();
    std::vector<std::string> seen;
    CString strNames;
    for (int i = 0; i < nPaths; i++) {
        s.holderQueries.push_back(ppszPaths[i]);
        auto it = s.fileHolders.find(ppszPaths[i]);
        if (it == s.fileHolders.end()) continue;
        for (const auto& [app, program] : it->second) {
            std::string name = (const char*)HolderName(app.c_str(), program.c_str());
            if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            if (!strNames.IsEmpty()) strNames += ", ";
            strNames += name.c_str();
        }
    }
    return strNames;
}
