// A uxtheme.dll planted beside launcher.exe, as in a download folder, is never loaded, in
// either mode, nor an rstrtmgr.dll (the same marker DLL) when the retry box asks what holds a
// file. With uxtheme=n,b in WINEDLLOVERRIDES, Wine loads a native uxtheme.dll from a
// program's own folder when the program makes its first window, unless the program has
// restricted the DLL search to the system folder. A control program that leaves the search
// as it is shows that the planted copy is loaded in the very same setting. The overrides come
// from with-planted-uxtheme.sh, which runs this program.
#include <sstream>

#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PlantedDllTest : public LauncherTest {
protected:
    std::string downloads = scratch / "downloads";
    std::string planted = Join(downloads, "launcher.exe");

    void SetUp() override {
        MakeFolders(downloads);
        CopyFileTo(launcher, planted);
        CopyFileTo(WinPath(PLANTED_DLL), Join(downloads, "uxtheme.dll"));
        CopyFileTo(WinPath(PLANTED_DLL), Join(downloads, "rstrtmgr.dll"));
        CopyFileTo(BinExe("plain_window"), Join(downloads, "plain_window.exe"));
    }

    // The programs that loaded the planted DLL, in order.
    std::vector<std::string> Loaders() const {
        std::string log = Join(downloads, "planted.log");
        std::vector<std::string> loaders;
        if (!Exists(log)) return loaders;
        std::istringstream lines(FileContent(log));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            loaders.push_back(line);
        }
        return loaders;
    }

};

TEST_F(PlantedDllTest, AProgramThatLeavesTheSearchAsItIsLoadsIt) {
    Plan plan;
    plan.program = Join(downloads, "plain_window.exe");
    plan.commandLine = "plain_window";
    plan.folder = downloads;
    Outcome o = RunProgram(plan);
    EXPECT_TRUE(o.ended) << o;
    EXPECT_EQ(o.exitCode, 0u) << o;
    EXPECT_THAT(Loaders(), ElementsAre(plan.program));
}

TEST_F(PlantedDllTest, LaunchModeNeverLoadsIt) {
    RegisterDataTypes();
    PutFile(Join(downloads, "data.qxb"), "ORVEX data\n");

    Outcome o = RunLauncher("\"" + planted + "\"", downloads, {}, planted);

    EXPECT_EQ(o.processesStarted, 1u) << "the data file was opened";
    EXPECT_THAT(Loaders(), IsEmpty());
}

TEST_F(PlantedDllTest, UpdateModeNeverLoadsIt) {
    exitCode = 2;  // no installation folder
    std::string staging = scratch / "staging";
    MakeFolders(staging);

    RunLauncher("\"" + planted + "\" -install \"" + staging + "\"", downloads, {{kNotice, IDOK}}, planted);

    EXPECT_THAT(Loaders(), IsEmpty());
}

// The retry box after a file in use asks the Restart Manager, from the system folder alone.
TEST_F(PlantedDllTest, TheRetryAfterAFileInUseNeverLoadsIt) {
    exitCode = 1;  // not updated: the user answered No
    std::string staging = scratch / "staging", install = scratch / "install";
    WriteTree(install, {{"core.dat", "old"}});
    WriteTree(staging, {{"core.dat", "new"}});
    registry.SetInstallPath(install);
    Holder holder(BinExe("holder"), Join(install, "core.dat"));
    ASSERT_TRUE(holder.Holding());

    RunLauncher("\"" + planted + "\" -install \"" + staging + "\"", downloads,
                {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}}, planted);

    EXPECT_THAT(Loaders(), IsEmpty());
}
}  // namespace
}  // namespace e2e
