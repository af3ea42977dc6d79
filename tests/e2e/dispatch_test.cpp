// The choice of the mode, end to end: only "<program> -install "<staging>"" (three tokens,
// the switch byte for byte) updates; every other command line launches.
#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A run folder without a data file, an installation in the registry and a staging folder,
// so that either mode leaves its mark.
class DispatchTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"old.txt", "old"}};
    Tree stagingTree{{"new.txt", "new"}};

    void SetUp() override {
        MakeFolders(run);
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        registry.SetInstallPath(install);
        RegisterDataTypes();
    }

    // The command line with <exe> and <staging> filled in.
    std::string Line(std::string pattern) const {
        for (auto [key, value] : {std::pair<std::string, std::string>{"<exe>", launcher}, {"<staging>", staging}}) {
            for (size_t at; (at = pattern.find(key)) != std::string::npos;) pattern.replace(at, key.size(), value);
        }
        return pattern;
    }
};

class DispatchUpdateTest : public DispatchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DispatchUpdateTest, UpdatesFromTheStagingFolder) {
    Outcome o = RunLauncher(Line(GetParam()), run, {{kNotice, IDOK}});

    Tree updated = installTree;
    updated["new.txt"] = "new";
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    EXPECT_EQ(ReadTree(run), Tree{});
}

INSTANTIATE_TEST_SUITE_P(Forms, DispatchUpdateTest,
                         ::testing::Values("\"<exe>\" -install \"<staging>\"",  //
                                           "prog -install \"<staging>\"",       //
                                           "prog \"-install\" <staging>",       //
                                           "prog   -install    \"<staging>\"",  //
                                           "\"<exe>\" -install \"  <staging>\"  "));

class DispatchLaunchTest : public DispatchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DispatchLaunchTest, LaunchesAndFindsNoDataFile) {
    Outcome o = RunLauncher(Line(GetParam()), run, {{kMissingFileBox, IDOK}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Forms, DispatchLaunchTest,
                         ::testing::Values("prog -INSTALL \"<staging>\"",              // another letter case
                                           "prog -Install \"<staging>\"",              //
                                           "prog -install <staging>",                  // two tokens
                                           "\"<exe>\" -install \"<staging>\" extra",   // four tokens
                                           "\"<exe>\" -install \"<staging>\" \"x\"",   //
                                           "prog -installs \"<staging>\"",             // a longer switch
                                           "prog -instal \"<staging>\"",               // a shorter one
                                           "prog /install \"<staging>\"",              //
                                           "prog -install",                            // the switch alone
                                           "prog \"<staging>\" -install",              //
                                           "prog data.qxb",                            // a file name
                                           "\"<exe>\"",                                // no arguments
                                           "prog"));

// Launch mode with any arguments still opens the data file of the current folder.
TEST_F(DispatchTest, ArgumentsPlayNoPartInLaunchMode) {
    PutFile(run + "\\a.qxb", "data");
    Outcome o = RunLauncher(Line("prog -INSTALL \"<staging>\""), run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + run + "\\a.qxb\"", run, ""}));
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
}
}  // namespace
}  // namespace e2e
