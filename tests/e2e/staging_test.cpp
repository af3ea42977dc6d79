// Update mode end to end with staging folders that must never be laid over the installation
// and emptied: a drive root, the system's ProgramData and the temp folder itself. Every
// attempt is refused (Yes asks again, No ends), nothing is copied, removed or started, and the
// log says why; a staging folder inside the temp folder still updates. Each wrong staging
// folder is a throwaway of the case, or this build's own prefix: never the machine's.
#include <cstdlib>

#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kRefused[] = "staging folder refused: ";

template <typename Fn>
bool Within(DWORD ms, Fn done) {
    for (DWORD start = GetTickCount(); !done(); Sleep(10))
        if (GetTickCount() - start > ms) return false;
    return true;
}

class StagingTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string temp = scratch / "temp";
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "not a program: the old one"}, {"keep.txt", "mine"}};
    // What a wrong staging folder holds: a main program that would run once copied.
    Tree fixtureTree{{"bin", kFolder},
                     {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder},
                     {"data\\file.txt", "fixture"}};

    void SetUp() override {
        MakeFolders(run);
        MakeFolders(temp);
        WriteTree(install, installTree);
        registry.SetInstallPath(install);
        environment = {{"TMP", temp}, {"TEMP", temp}};
    }

    // Two attempts on the staging folder, Yes and then No: both refused, nothing started and
    // the installation as it was. The log's refusals come back.
    std::vector<std::string> RunRefused(const std::string& staging) {
        Box failure = CopyFailureBox(staging, install);
        Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run,
                                {{kNotice, IDOK}, {failure, IDYES}, {failure, IDNO}});
        EXPECT_EQ(o.processesStarted, 0u);
        EXPECT_THAT(Records(), IsEmpty());
        EXPECT_EQ(ReadTree(install), installTree);
        std::vector<std::string> refusals;
        for (const std::string& line : ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines)
            if (line.rfind(kRefused, 0) == 0) refusals.push_back(line);
        return refusals;
    }
};

// R: for one case, mapped to a fixture folder by a link in the prefix's dosdevices. Ok() only
// once R:\ shows the fixture's own canary: a drive R: that was there before is never used.
class ScratchDrive {
public:
    explicit ScratchDrive(const std::string& folder) : m_canary("canary-" + std::to_string(GetCurrentProcessId())) {
        const char* pszPrefix = getenv("WINEPREFIX");
        if (!pszPrefix || Exists("R:\\")) return;
        PutFile(Join(folder, m_canary), "mine");
        m_link = std::string(pszPrefix) + "/dosdevices/r:";
        RunLinux("Z:\\bin\\ln", "ln -sfn \"" + UnixPath(folder) + "\" \"" + m_link + "\"");
        m_bOk = Within(15000, [&] { return Exists("R:\\" + m_canary); });
    }
    ~ScratchDrive() {
        if (m_link.empty()) return;
        RunLinux("Z:\\bin\\rm", "rm -f \"" + m_link + "\"");
        if (!Within(15000, [] { return !Exists("R:\\"); })) ADD_FAILURE() << "R: is still mapped: " << m_link;
    }
    bool Ok() const { return m_bOk; }
    const std::string& Canary() const { return m_canary; }

private:
    std::string m_canary;
    std::string m_link;
    bool m_bOk = false;
};

TEST_F(StagingTest, ADriveRootIsRefusedInEachSpellingAndKeepsEveryFile) {
    exitCode = 3;  // the staging folder refused
    std::string drive = scratch / "drive";
    WriteTree(drive, fixtureTree);
    ScratchDrive mapped(drive);
    ASSERT_TRUE(mapped.Ok()) << "R: is in use, or could not be mapped";
    Tree before = ReadTree(drive);

    for (std::string root : {"R:\\", "r:/", "\\\\?\\R:\\"}) {
        SCOPED_TRACE(root);
        DeleteTree(Join(temp, "ORVEX-launcher.log"));
        std::string line = kRefused + root + ": it is a volume root";
        EXPECT_THAT(RunRefused(root), ElementsAre(line, line));
        EXPECT_EQ(ReadTree(drive), before);
    }
}

// Only against this build's own prefix: the case goes on only when C:\ProgramData is the
// prefix's drive_c\ProgramData, shown by a marker written through the prefix's own path.
TEST_F(StagingTest, TheSystemsProgramDataIsRefusedAndLeftByteForByte) {
    exitCode = 3;  // the staging folder refused
    std::string build = std::string(ORVEX_BIN_DIR).substr(0, std::string(ORVEX_BIN_DIR).rfind('/'));
    std::string marker = "orvex-e2e-marker-" + std::to_string(GetCurrentProcessId());
    PutFile(Join(WinPath(build + "/wineprefix/drive_c/ProgramData"), marker), "keep me");
    struct Unmark {
        std::string path;
        ~Unmark() { DeleteFileW(Wide(path).c_str()); }
    } unmark{"C:\\ProgramData\\" + marker};
    ASSERT_EQ(FileContent("C:\\ProgramData\\" + marker), "keep me") << "C: is not this prefix's drive_c";
    Tree before = ReadTree("C:\\ProgramData");

    for (std::string staging : {"C:\\ProgramData", "c:/programdata/"}) {
        SCOPED_TRACE(staging);
        DeleteTree(Join(temp, "ORVEX-launcher.log"));
        std::string line = kRefused + staging + ": it is the known folder C:\\ProgramData";
        EXPECT_THAT(RunRefused(staging), ElementsAre(line, line));
        Tree after = ReadTree("C:\\ProgramData");
        EXPECT_EQ(after, before);
        if (after != before) WriteTree("C:\\ProgramData", before);  // the prefix, repaired for the other cases
    }
}

TEST_F(StagingTest, TheTempFolderItselfIsRefused) {
    exitCode = 3;  // the staging folder refused
    WriteTree(temp, fixtureTree);
    std::string line = kRefused + temp + ": it is the known folder " + temp + "\\";
    EXPECT_THAT(RunRefused(temp), ElementsAre(line, line));
    Tree left = ReadTree(temp);
    EXPECT_EQ(left.erase("ORVEX-launcher.log"), 1u);
    EXPECT_EQ(left, fixtureTree);
}

// A pattern would open the first entry that it matches, and the walks would start there: each
// is refused, whatever it matches (Wine takes > as a wildcard too), and so is the temp folder,
// a known folder, reached through one.
TEST_F(StagingTest, AFolderGivenWithWildcardsIsRefusedAndWhatItMatchesIsKept) {
    exitCode = 3;  // the staging folder refused
    std::string other = scratch / "other_data";
    WriteTree(other, fixtureTree);
    WriteTree(temp, fixtureTree);
    for (std::string staging : {scratch / "other*", scratch / "oth?r_data", scratch / "*_data", scratch / "ot*ta",
                                scratch / "other_dat>", scratch / "other_dat<", scratch / "te?p", scratch / "t*"}) {
        SCOPED_TRACE(staging);
        DeleteTree(Join(temp, "ORVEX-launcher.log"));
        std::string line = kRefused + staging + ": it holds a wildcard character (* ? < > \")";
        EXPECT_THAT(RunRefused(staging), ElementsAre(line, line));
        EXPECT_EQ(ReadTree(other), fixtureTree);
        Tree left = ReadTree(temp);
        left.erase("ORVEX-launcher.log");
        EXPECT_EQ(left, fixtureTree);
    }
}

// The usual place: a folder inside the temp folder.
TEST_F(StagingTest, AStagingFolderInsideTheTempFolderStillUpdates) {
    std::string staging = Join(temp, "orvex-update");
    WriteTree(staging, fixtureTree);

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run, {{kNotice, IDOK}});

    Tree updated = installTree;
    for (const auto& [k, v] : fixtureTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    for (const std::string& line : ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines)
        EXPECT_NE(line.rfind(kRefused, 0), 0u) << line;
}
// A batch file in the staging folder starts the launcher there: the launcher leaves it for the
// installation before the removal (logged), the program starts there, and the folder goes.
TEST_F(StagingTest, ACurrentFolderInsideTheStagingFolderMovesToTheInstallation) {
    std::string staging = Join(temp, "orvex-update");
    for (std::string start : {staging, Join(staging, "data")}) {
        SCOPED_TRACE(start);
        WriteTree(staging, fixtureTree);
        DeleteTree(Join(temp, "ORVEX-launcher.log"));
        DeleteTree(records);

        Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", start, {{kNotice, IDOK}});

        Tree updated = installTree;
        for (const auto& [k, v] : fixtureTree) updated[k] = v;
        EXPECT_EQ(ReadTree(install), updated);
        EXPECT_FALSE(Exists(staging));
        EXPECT_EQ(o.processesStarted, 1u);
        EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", install, ""}));
        EXPECT_THAT(ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines,
                    Contains("current folder moved out of the staging folder: " + start + " -> " + install));
        DeleteTree(install);
        WriteTree(install, installTree);
    }
}

// The batch file's own command processor still stands in the staging folder: the update is
// done and the program starts, the staging folder stays whole, and the log says why.
TEST_F(StagingTest, AStagingFolderThatAnotherProgramStandsInIsKeptAndTheLogSaysSo) {
    std::string staging = Join(temp, "orvex-update");
    WriteTree(staging, fixtureTree);
    Holder prompt(BinExe("holder"), scratch / "held.txt", Sharing{"rwd"}, staging);
    ASSERT_TRUE(prompt.Holding());

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run, {{kNotice, IDOK}});

    Tree updated = installTree;
    for (const auto& [k, v] : fixtureTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_EQ(ReadTree(staging), fixtureTree);
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines,
                Contains("staging folder kept: " + staging +
                         ": it is another program's current folder, or that program holds it open"));
    EXPECT_TRUE(prompt.Release());
}
// Staged folders named with dots and blanks alone, which paths fold away: each is a failed entry
// before anything is made, so the failed attempt leaves the installation exactly as it was (they
// stayed there before, their restore logged with error 0), and the staging folder stays.
TEST_F(StagingTest, FoldersNamedWithDotsAndBlanksAloneFailTheAttemptAndLeaveTheInstallationAsItWas) {
    exitCode = 1;  // not updated: the user answered No
    std::string staging = Join(temp, "orvex-update");
    WriteTree(staging, fixtureTree);
    for (const char* pszName : {".. ", "...", " .."}) {
        std::wstring folder = Wide("\\\\?\\" + Join(staging, pszName));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << pszName;
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr)) << pszName;
    }
    Box failure = CopyFailureBox(staging, install);

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + staging + "\"", run,
                            {{kNotice, IDOK}, {failure, IDNO}});

    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_EQ(ReadTree(install), installTree);
    for (const char* pszName : {".. ", "...", " .."}) {
        EXPECT_EQ(GetFileAttributesW(Wide("\\\\?\\" + Join(install, pszName)).c_str()), INVALID_FILE_ATTRIBUTES) << pszName;
        EXPECT_NE(GetFileAttributesW(Wide("\\\\?\\" + Join(staging, pszName) + "\\sub").c_str()), INVALID_FILE_ATTRIBUTES)
            << pszName;
    }
    std::vector<std::string> lines = ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines;
    for (const char* pszName : {".. ", "...", " .."})
        EXPECT_THAT(lines, Contains("copy failed: " + Join(staging, pszName) + ": a name of dots and blanks alone, which paths fold away"));
    for (const std::string& line : lines) EXPECT_EQ(line.find("error 0"), std::string::npos) << line;
}
}  // namespace
}  // namespace e2e
