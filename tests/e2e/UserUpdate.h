// Update mode run by a Linux user who is not root (orvex_e2e_user_test), whom file permissions
// bind as they never bind root: an installation and a staging folder in a fresh scratch
// folder, the launcher's own temp folder for its run log, and Linux's chmod to take
// permissions away and give them back.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "Launcher.h"
#include "RunLog.h"

namespace e2e {

class UserUpdateTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string temp = scratch / "temp";
    std::string install = scratch / "ORVEX install";
    std::string staging = scratch / "staged update";

    // The trees themselves are the case's own, written after this.
    void SetUp() override {
        MakeFolders(run);
        MakeFolders(temp);
        registry.SetInstallPath(install);
        environment = {{"TMP", temp}, {"TEMP", temp}};
        boxesOfStarted = true;
    }

    // Runs Linux's chmod with these arguments on a path and waits until Wine sees the change,
    // as seen() tells: Wine cannot wait for a Linux program.
    template <class Seen>
    void Chmod(const std::string& arguments, const std::string& path, Seen seen) {
        std::string unix = UnixPath(path);
        ASSERT_FALSE(unix.empty()) << path;
        RunLinux("Z:\\bin\\chmod", "chmod " + arguments + " \"" + unix + "\"");
        for (DWORD start = GetTickCount(); GetTickCount() - start < 15000; Sleep(20))
            if (seen()) return;
        FAIL() << "Wine did not see chmod " << arguments << " on " << path;
    }

    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    std::vector<std::string> Log() const { return ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines; }
    static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
        return (int)std::count_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

}  // namespace e2e
