// The run log end to end: each kind of run writes its block to ORVEX-launcher.log in the temp
// folder (TMP and TEMP point the launcher at a folder of the case), and every run behaves the
// same when no log can be written there. Each case checks the boxes, the trees and what was
// started, then the block's lines as a whole, with their times masked and checked to lie
// within the run.
#include <functional>
#include <set>
#include <sstream>

#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char kLogName[] = "ORVEX-launcher.log";
const char kNotAFolder[] = "a file where the temp folder should be";

// Where TMP and TEMP lead: a folder of the case, or places that take no log.
enum class Temp { Folder, Missing, IsAFile, LogIsAFolder };
void PrintTo(Temp t, std::ostream* os) {
    const char* const kNames[] = {"Folder", "Missing", "IsAFile", "LogIsAFolder"};
    *os << kNames[static_cast<int>(t)];
}
const Temp kTemps[] = {Temp::Folder, Temp::Missing, Temp::IsAFile, Temp::LogIsAFolder};
std::string TempName(const ::testing::TestParamInfo<Temp>& info) {
    std::ostringstream os;
    PrintTo(info.param, &os);
    return os.str();
}

class RunLogTest : public LauncherTest, public ::testing::WithParamInterface<Temp> {
protected:
    std::string temp = scratch / "temp";
    std::string log = Join(temp, kLogName);
    std::string run = scratch / "run";
    std::string before;

    void SetUp() override {
        MakeFolders(run);
        if (GetParam() == Temp::Folder) MakeFolders(temp);
        if (GetParam() == Temp::IsAFile) PutFile(temp, kNotAFolder);
        if (GetParam() == Temp::LogIsAFolder) MakeFolders(log);
        environment = {{"TMP", temp}, {"TEMP", temp}};
        before = LocalTimeNow();
    }

    static std::string Started(const std::string& commandLine) {
        return "ORVEX launcher " ORVEX_VERSION " started: " + commandLine;
    }
    static std::string Failed(const std::string& operation, const std::string& path, DWORD error) {
        return operation + " failed: " + path + ": error " + std::to_string(error) + ": " + SystemMessage(error);
    }

    // The log holds exactly these lines, each at a time of this run, in order; where no log
    // can be written, the temp folder is left as it was.
    void ExpectLog(const std::vector<std::string>& lines) {
        if (GetParam() == Temp::Missing) {
            EXPECT_FALSE(Exists(temp));
            return;
        }
        if (GetParam() == Temp::IsAFile) {
            EXPECT_FALSE(IsFolder(temp));
            EXPECT_EQ(FileContent(temp), kNotAFolder);
            return;
        }
        if (GetParam() == Temp::LogIsAFolder) {
            EXPECT_EQ(ReadTree(temp), (Tree{{kLogName, kFolder}}));
            return;
        }
        RunLog got = ReadRunLog(log);
        for (std::string& line : got.lines) line = MaskedProcess(MaskedAttemptTime(line));
        // Each block begins with the process, the system and the token (Wine gives every
        // process a full one).
        std::vector<std::string> expected{BlockStart(false)};
        expected.insert(expected.end(), lines.begin(), lines.end());
        EXPECT_THAT(got.lines, ElementsAreArray(expected));
        std::string after = LocalTimeNow(), last = before;
        for (size_t i = 0; i < got.times.size(); i++) {
            EXPECT_TRUE(last <= got.times[i] && got.times[i] <= after)
                << "line " << i + 1 << " at [" << got.times[i] << "], the run from " << before << " to " << after;
            last = got.times[i];
        }
    }
    // For a case with several runs: the next run's block stands alone.
    void ForgetLog() {
        if (GetParam() == Temp::Folder) DeleteTree(log);
        before = LocalTimeNow();
    }
};

// ---------------------------------------------------------------- update mode

const std::string kOldProgram = "not a program: the old bin\\orvex.exe";

class UpdateLogTest : public RunLogTest {
protected:
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    std::string core = install + "\\data\\core.dat";
    // A failed copy is logged with both sides, the staged file first.
    std::string coreCopy = staging + "\\data\\core.dat -> " + core;
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", kOldProgram}, {"data", kFolder}, {"data\\core.dat", "old"}};
    Tree stagingTree{{"bin", kFolder},         {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder},        {"data\\core.dat", "new"},
                     {"data\\extra", kFolder}, {"data\\extra\\more.txt", "more"}};

    void SetUp() override {
        RunLogTest::SetUp();
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        registry.SetInstallPath(install);
    }
    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    std::string MainProgram() const { return "\"" + install + "\\bin\\orvex.exe\""; }
    // The lines up to the first attempt.
    std::vector<std::string> Opening() const {
        return {Started(UpdateLine()), "mode: update, staging folder " + staging, "installation folder: " + install + " (32-bit registry view)"};
    }
    // An attempt's line: every staged file but `except` was written; the time is masked.
    std::string Attempt(int n, const char* result, const std::string& except = "") const {
        size_t files = 0, bytes = 0;
        for (const auto& [rel, content] : stagingTree)
            if (content != kFolder && rel != except) files++, bytes += content.size();
        return "attempt " + std::to_string(n) + ": " + result + ": " + GroupedNumber(files) +
               (files == 1 ? " file written" : " files written") + (std::string(result) == "failed" ? ", none kept" : "") +
               ", " + GroupedNumber(bytes) + " bytes in * ms";
    }
    // A failed attempt's line when the failure came at the checks, before any file was written.
    static std::string NoneWritten(int n) {
        return "attempt " + std::to_string(n) + ": failed: 0 files written, none kept, 0 bytes in * ms";
    }
    std::string Removed() const { return "staging folder removed: " + staging; }
    static std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_P(UpdateLogTest, SuccessfulUpdateWritesAHandfulOfLines) {
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(), run, ""}));
    ExpectLog(Plus(Opening(), {"attempt 1", Attempt(1, "copied"), Removed(), "started: " + MainProgram(), "end"}));
}

TEST_P(UpdateLogTest, FileHeldOpenAndReleasedBeforeYesShowsTwoAttempts) {
    Holder holder(BinExe("holder"), core);
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(
        UpdateLine(), run,
        {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDYES, [&] { EXPECT_TRUE(holder.Release()); }}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(), run, ""}));
    ExpectLog(
        Plus(Opening(), {"attempt 1", Failed("copy", coreCopy, ERROR_SHARING_VIOLATION),
                         NoneWritten(1), "try again? Yes", "attempt 2", Attempt(2, "copied"), Removed(), "started: " + MainProgram(), "end"}));
}

TEST_P(UpdateLogTest, FileHeldOpenAndNoShowsTheAnswer) {
    exitCode = 1;  // not updated: the user answered No
    Holder holder(BinExe("holder"), core);
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_THAT(Records(), IsEmpty());
    // The held file fails the attempt at its check, before any staged file is written.
    ExpectLog(Plus(Opening(), {"attempt 1", Failed("copy", coreCopy, ERROR_SHARING_VIOLATION),
                               NoneWritten(1), "try again? No", "end"}));
}

// Others may read the staged file but not delete it: the removal leaves it and its folders.
TEST_P(UpdateLogTest, StagingFolderLeftInPartNamesWhatIsLeft) {
    std::string held = staging + "\\data\\core.dat";
    Holder holder(BinExe("holder"), held, true);
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_EQ(ReadTree(staging), (Tree{{"data", kFolder}, {"data\\core.dat", "new"}}));
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(), run, ""}));
    ExpectLog(Plus(Opening(), {"attempt 1", Attempt(1, "copied"), Failed("remove", held, ERROR_SHARING_VIOLATION),
                               Failed("remove", staging + "\\data", ERROR_DIR_NOT_EMPTY),
                               Failed("remove", staging, ERROR_DIR_NOT_EMPTY),
                               "removing the staging folder: " + staging + ": failed, the entries above stay",
                               "started: " + MainProgram(), "end"}));
}

TEST_P(UpdateLogTest, MissingMainProgramShowsTheStartFailingWithError2) {
    for (Tree* t : {&installTree, &stagingTree}) t->erase("bin\\orvex.exe");
    DeleteTree(install + "\\bin\\orvex.exe");
    DeleteTree(staging + "\\bin\\orvex.exe");

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 0u);
    ExpectLog(Plus(Opening(),
                   {"attempt 1", Attempt(1, "copied"), Removed(), Failed("start", MainProgram(), ERROR_FILE_NOT_FOUND), "end"}));
}

// The log is UTF-8 whatever the code page: a staging folder whose name is beyond ASCII, and
// missing, so that the first examination fails.
TEST_P(UpdateLogTest, NamesBeyondAsciiAreWrittenInUtf8) {
    exitCode = 1;  // not updated: the user answered No
    std::string missing = scratch / "été 日本語 😀";
    std::string line = "\"" + launcher + "\" -install \"" + missing + "\"";

    RunLauncher(line, run, {{kNotice, IDOK}, {MissingStagingBox(missing, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_THAT(Records(), IsEmpty());
    ExpectLog({Started(line), "mode: update, staging folder " + missing, "installation folder: " + install + " (32-bit registry view)", "attempt 1",
               Failed("examine", missing, ERROR_FILE_NOT_FOUND), "attempt 1: failed: 0 files written, none kept, 0 bytes in * ms",
               "try again? No", "end"});
}

// A tree in which every entry fails: a staged folder of 1,100 files where the installation has
// a file. The run writes the folder's failure and the first 999 of its files, then the count of
// the 101 left out, and every other line; nothing is copied into the file's place.
TEST_P(UpdateLogTest, FailedEntriesBeyondTheFirstThousandAreCountedNotWritten) {
    exitCode = 1;  // not updated: the user answered No
    installTree["many"] = "a file where the update has a folder";
    PutFile(install + "\\many", installTree["many"]);
    Tree many{{"many", kFolder}};
    for (int i = 0; i < 1100; i++) many["many\\f" + std::to_string(i)] = "";
    WriteTree(staging, many);

    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    Tree kept = stagingTree;
    kept.insert(many.begin(), many.end());
    EXPECT_EQ(ReadTree(staging), kept);
    EXPECT_THAT(Records(), IsEmpty());
    if (GetParam() != Temp::Folder) return ExpectLog({});

    std::vector<std::string> lines = ReadRunLog(log).lines;
    std::vector<std::string> opening = Plus(Plus({BlockStart(false)}, Opening()), {"attempt 1"});
    ASSERT_GE(lines.size(), opening.size() + 1004);
    std::set<std::string> failed;
    std::vector<std::string> head(lines.begin(), lines.begin() + opening.size() + 1000), tail;
    for (size_t i = opening.size(); i < head.size(); i++) failed.insert(head[i]);
    head.resize(opening.size());
    head[0] = MaskedProcess(head[0]);
    tail.assign(lines.begin() + opening.size() + 1000, lines.end());
    for (std::string& line : tail) line = MaskedAttemptTime(line);
    EXPECT_EQ(head, opening);
    // Which 999 of the files come first is the listing's order.
    std::string folder = staging + "\\many -> " + install + "\\many";
    size_t nFiles = 0;
    for (int i = 0; i < 1100; i++) {
        std::string file = "\\many\\f" + std::to_string(i);
        nFiles += failed.count(Failed("copy", staging + file + " -> " + install + file, ERROR_PATH_NOT_FOUND));
    }
    EXPECT_EQ(failed.count(Failed("copy", folder, ERROR_ALREADY_EXISTS)), 1u);
    EXPECT_EQ(nFiles, 999u);
    EXPECT_EQ(failed.size(), 1000u);
    EXPECT_THAT(tail, ElementsAre("101 more failed entries not logged (a run logs 1,000, or 1 MiB, of them at most)",
                                  NoneWritten(1), "try again? No", "end"));
}

// Each step further into the registry, and what the log says when it ends there.
TEST_P(UpdateLogTest, NoInstallationFolderSaysWhy) {
    exitCode = 2;  // no installation folder
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Volcor");  // the sandbox puts it back as it was
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> why;
    } kCases[] = {
        {"no key", [] {}, {Failed("open key", "HKLM\\Software\\Volcor\\ORVEX (32-bit view)", ERROR_FILE_NOT_FOUND)}},
        {"no value", [&] { registry.MakeInstallKey(); }, {Failed("read value", "installpath", ERROR_FILE_NOT_FOUND)}},
        {"empty", [&] { registry.SetInstallPath(""); }, {"installpath: no folder in 1 bytes"}},
        {"too long to read",
         [&] { registry.SetInstallPath(std::string(799, 'x')); },
         {Failed("read value", "installpath", ERROR_MORE_DATA), "installpath: 800 bytes"}},
        {"260 characters", [&] { registry.SetInstallPath(std::string(260, 'x')); }, {"installpath: no folder in 261 bytes"}},
        {"relative", [&] { registry.SetInstallPath("relative-inst"); }, {"installpath: not an absolute folder: relative-inst"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ForgetLog();
        c.arrange();

        RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

        EXPECT_EQ(ReadTree(install), installTree);
        EXPECT_EQ(ReadTree(staging), stagingTree);
        EXPECT_THAT(Records(), IsEmpty());
        std::vector<std::string> lines{Started(UpdateLine()), "mode: update, staging folder " + staging};
        lines.insert(lines.end(), c.why.begin(), c.why.end());
        lines.push_back("end");
        ExpectLog(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Temp, UpdateLogTest, ::testing::ValuesIn(kTemps), TempName);

// ---------------------------------------------------------------- launch mode

class LaunchLogTest : public RunLogTest {
protected:
    Tree files{{"a.qxb", "ORVEX data\n"}};
    void SetUp() override {
        RunLogTest::SetUp();
        WriteTree(run, files);
    }
};

TEST_P(LaunchLogTest, OpenedDataFileWritesAHandfulOfLines) {
    RegisterDataTypes();

    RunLauncher("launcher", run);

    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, "a.qxb") + "\"", run, ""}));
    // Any answer above 32 is a success; Wine gives 33 where Windows gives 42.
    std::string data = Join(run, "a.qxb");
    ExpectLog({Started("launcher"), "mode: launch", "data file: " + data, "FindExecutableA " + data + ": 33, " + recorder,
               "ShellExecuteExW open " + data + ": 33", "end"});
}

TEST_P(LaunchLogTest, NoDataFileIsSaid) {
    DeleteTree(Join(run, "a.qxb"));

    RunLauncher("launcher", run, {{kMissingFileBox, IDOK}});

    EXPECT_THAT(Records(), IsEmpty());
    ExpectLog({Started("launcher"), "mode: launch", "data file: none", "end"});
}

// No program opens the type: the shell's answer, the user's, and the .htm program's lookups.
TEST_P(LaunchLogTest, TypeWithoutAProgramShowsTheShellsAnswers) {
    std::string htm = "\"" + recorder + "\" \"%1\"";
    registry.RegisterHtm(htm);

    RunLauncher("launcher", run, {{kInstallQuestion, IDYES}});

    std::string browser = "\"" + recorder + "\"  " ORVEX_DOWNLOAD_URL;
    EXPECT_THAT(Records(), ElementsAre(Record{browser, run, ""}));
    EXPECT_EQ(ReadTree(run), files);
    std::string data = Join(run, "a.qxb");
    ExpectLog({Started("launcher"), "mode: launch", "data file: " + data,
               "FindExecutableA " + data + ": " + std::to_string(SE_ERR_NOASSOC), "download and install? Yes",
               "HKCR\\.htm: OrvexE2E.Page", "HKCR\\OrvexE2E.Page\\shell\\open\\command: " + htm, "started: " + browser,
               "end"});
}

TEST_P(LaunchLogTest, NoHtmProgramShowsTheLookupThatFailed) {
    registry.UnregisterHtm();

    RunLauncher("launcher", run, {{kInstallQuestion, IDYES}});

    EXPECT_THAT(Records(), IsEmpty());
    std::string data = Join(run, "a.qxb");
    ExpectLog({Started("launcher"), "mode: launch", "data file: " + data,
               "FindExecutableA " + data + ": " + std::to_string(SE_ERR_NOASSOC), "download and install? Yes",
               "HKCR\\.htm: OrvexE2E.Page",
               Failed("read", "HKCR\\OrvexE2E.Page\\shell\\open\\command", ERROR_FILE_NOT_FOUND), "end"});
}

// The associated program under a path of more than 259 bytes in UTF-8 (fewer than 250
// characters: from 250 on, Wine's FindExecutable fails or crashes): started, and its path is
// never read past the answer.
TEST_P(LaunchLogTest, ProgramUnderALongPathIsStartedAndItsPathNeverReadPastTheAnswer) {
    // Two folders of 75 characters: Linux takes 255 bytes a name.
    std::string folder = scratch.Path();
    for (int i = 0; i < 150; i++) folder += i % 75 ? "\xD0\x96" : "\\\xD0\x96";  // Ж
    std::string program = folder + "\\viewer.exe";
    ASSERT_GT(program.size(), 300u);
    ASSERT_LT(Wide(program).size(), 250u);
    CopyFileTo(recorder, program);
    registry.RegisterDataTypes("\"" + program + "\" \"%1\"");

    RunLauncher("launcher", run);

    std::string data = Join(run, "a.qxb");
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + program + "\" \"" + data + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
    ExpectLog({Started("launcher"), "mode: launch", "data file: " + data,
               "FindExecutableA " + data + ": 33, a program whose path did not fit", "ShellExecuteExW open " + data + ": 33",
               "end"});
}

// A data file whose name holds line breaks and a forged event, as names from other systems can
// (made with Linux's touch: the Win32 calls refuse such names). Every event stays one line.
TEST_P(LaunchLogTest, NameWithLineBreaksMakesNoLineOfItsOwn) {
    RegisterDataTypes();
    DeleteTree(Join(run, "a.qxb"));
    const std::string name = "x\n2026-12-22T09:14:03.517 started: C:\\Windows\\evil.exe\n.qxb";
    const std::string logged = "x\\x0A2026-12-22T09:14:03.517 started: C:\\Windows\\evil.exe\\x0A.qxb";
    // The backslashes are part of the name: Wine lists it as it is, and no path can name it.
    RunLinux("Z:\\bin\\touch", "touch \"" + UnixPath(run) + "/" + name + "\"");
    for (int i = 0; i < 1500 && ReadTree(run).empty(); i++) Sleep(10);
    ASSERT_EQ(ReadTree(run), (Tree{{name, ""}}));

    RunLauncher("launcher", run, {{kInstallQuestion, IDNO}});

    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(ReadTree(run), (Tree{{name, ""}}));
    std::string data = Join(run, logged);
    ExpectLog({Started("launcher"), "mode: launch", "data file: " + data, "FindExecutableA " + data + ": 2",
               "download and install? No", "end"});
}

INSTANTIATE_TEST_SUITE_P(Temp, LaunchLogTest, ::testing::ValuesIn(kTemps), TempName);

// ---------------------------------------------------------------- the log's size

// A log over 256 KiB becomes ORVEX-launcher.log.1, replacing the older one, before the run
// writes its block; one of 256 KiB exactly is written on.
TEST(RunLogSize, LogOver256KiBIsRenamedAtTheNextRun) {
    for (size_t size : {size_t(256 * 1024), size_t(256 * 1024 + 1)}) {
        SCOPED_TRACE(size);
        ScratchFolder scratch;
        RegistrySandbox registry;
        std::string temp = scratch / "temp", log = Join(temp, kLogName);
        std::string old(size, 'o');
        old.replace(old.size() - 2, 2, "\r\n");
        PutFile(log, old);
        PutFile(log + ".1", "the oldest\r\n");
        MakeFolders(scratch / "run");
        Plan plan;
        plan.program = BinExe("launcher");
        plan.commandLine = "launcher";
        plan.folder = scratch / "run";
        plan.environment = {{"TMP", temp}, {"TEMP", temp}};
        plan.boxes = {{kMissingFileBox, IDOK}};
        Outcome o = RunProgram(plan);
        EXPECT_THAT(o.problems, IsEmpty()) << o;

        const std::vector<std::string> block{BlockStart(false), "ORVEX launcher " ORVEX_VERSION " started: launcher",
                                             "mode: launch", "data file: none", "end"};
        bool rotated = size > 256 * 1024;
        std::string text = FileContent(log), kept = rotated ? "" : old;
        EXPECT_EQ(FileContent(log + ".1"), rotated ? old : "the oldest\r\n");
        EXPECT_EQ(text.substr(0, kept.size()), kept);
        std::vector<std::string> lines = ParseRunLog(text.substr(kept.size())).lines;
        if (!lines.empty()) lines[0] = MaskedProcess(lines[0]);
        EXPECT_THAT(lines, ElementsAreArray(block));
    }
}
}  // namespace
}  // namespace e2e
