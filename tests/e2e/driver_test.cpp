// The driver proven on a fixture that shows boxes from a hidden dialog as the launcher does,
// before it is trusted with the launcher's scenarios.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Attack.h"
#include "Consent.h"
#include "Driver.h"
#include "Files.h"
#include "Paths.h"
#include "Registry.h"
#include "Utf16.h"

#include <shellapi.h>

namespace e2e {
namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The two blanks between the sentences are deliberate: the tests compare the text exactly, so a
// driver that squeezed blanks together would fail.
const Box kNotice{"Update", "Notice text.  Two blanks.", {kOk}};
// Holds real line breaks, while the fixture's scripts spell them as a backslash and an n, since a
// script line ends at a line break.
const Box kQuestion{"Error", "Line one.\n\nTry again?", {kYes, kNo}};

class DriverTest : public ::testing::Test {
protected:
    // Must stay above records, whose initializer uses it: members are initialized in the order of
    // their declaration.
    ScratchFolder scratch;
    std::string records = scratch / "records.txt";

    // A run of the fixture on a script of the given lines.
    Plan FixtureRun(const std::string& script, std::vector<Expected> boxes = {}) {
        // Replaces the script of an earlier call in the same test, so run one plan before making
        // the next.
        PutFile(scratch / "script.txt", script);
        Plan run;
        run.program = BinExe("boxfixture");
        run.commandLine = "boxfixture \"" + (scratch / "script.txt") + "\"";
        run.folder = scratch.Path();
        run.recordFile = records;
        run.boxes = std::move(boxes);
        return run;
    }
};

TEST_F(DriverTest, ReadsAndAnswersEachBoxInTurn) {
    Plan run = FixtureRun(
        "box 40|Update|Notice text.  Two blanks.\n"
        "retry 34|Error|Line one.\\n\\nTry again?\n",
        {{kNotice, IDOK}, {kQuestion, IDYES}, {kQuestion, IDNO}});
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.exitCode, 0u);
    EXPECT_THAT(o.boxes, ElementsAre(kNotice, kQuestion, kQuestion));
    EXPECT_THAT(o.otherWindows, IsEmpty());
    EXPECT_TRUE(o.watchedInside);
    EXPECT_EQ(o.processesStarted, 0u);
    // The numbers are the Windows button codes: OK is 1, Yes 6, No 7. Yes makes the retry line
    // show its box again, so two script lines give three boxes; No ends the repetition.
    EXPECT_EQ(FileContent(records), "answer=1\nanswer=6\nanswer=7\n");
}

TEST_F(DriverTest, RunsBeforeAnswerWhileTheBoxIsUp) {
    bool ran = false;
    Plan run = FixtureRun("box 40|Update|Notice text.  Two blanks.\n", {{kNotice, IDOK, [&] {
                                                                            ran = true;
                                                                            // Nothing is recorded yet, which shows that the box
                                                                            // is still waiting for its answer.
                                                                            EXPECT_EQ(FileContent(records), "");
                                                                        }}});
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    // Without this check the test would pass even if the callback, and the expectation inside it,
    // never ran.
    EXPECT_TRUE(ran);
    EXPECT_EQ(FileContent(records), "answer=1\n");
}

// A box other than the scripted one fails the run and is answered No, so the program ends.
struct WrongBoxCase {
    const char* name;
    std::vector<Expected> expected;
    // A part of the report that the driver must give, not the whole of it.
    const char* problem;
};

// GoogleTest would otherwise print the struct as raw bytes in its messages.
void PrintTo(const WrongBoxCase& c, std::ostream* os) { *os << c.name; }

class DriverWrongBoxTest : public DriverTest, public ::testing::WithParamInterface<WrongBoxCase> {};

TEST_P(DriverWrongBoxTest, ReportsItAndAnswersSafely) {
    Plan run = FixtureRun("retry 34|Error|Line one.\\n\\nTry again?\n", GetParam().expected);
    Outcome o = RunProgram(run);
    ASSERT_EQ(o.problems.size(), 1u) << o;
    EXPECT_THAT(o.problems[0], HasSubstr(GetParam().problem));
    // The report writes line breaks as backslash and n, so a problem stays on one line and one
    // break can be told from two.
    EXPECT_THAT(o.problems[0], HasSubstr("\"Line one.\\n\\nTry again?\""));
    EXPECT_THAT(o.problems[0], HasSubstr("\"Error\""));
    EXPECT_TRUE(o.ended);
    EXPECT_THAT(o.boxes, ElementsAre(kQuestion));
    // The answer is No (7) even where the case scripted Yes. Yes would bring the retry box up
    // again, and the run would not come to an end.
    EXPECT_EQ(FileContent(records), "answer=7\n");
}

// Apart from the first case, which expects no box, each case departs from the shown box in one
// point. OtherText has one line break instead of two. AnswerNotOffered describes the box correctly
// but wants OK, which a Yes/No box has no button for.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverWrongBoxTest,
    ::testing::Values(WrongBoxCase{"NoneExpected", {}, "unexpected box"},
                      WrongBoxCase{"OtherCaption", {{{"Fehler", kQuestion.text, {kYes, kNo}}, IDYES}}, "box 1: expected"},
                      WrongBoxCase{"OtherText", {{{"Error", "Line one.\nTry again?", {kYes, kNo}}, IDYES}}, "box 1: expected"},
                      WrongBoxCase{"OtherButtons", {{{"Error", kQuestion.text, {kOk}}, IDOK}}, "box 1: expected"},
                      WrongBoxCase{"AnswerNotOffered", {{kQuestion, IDOK}}, "box 1: expected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, ReportsABoxThatNeverShowed) {
    Outcome o = RunProgram(FixtureRun("box 40|Update|Notice text.  Two blanks.\n", {{kNotice, IDOK}, {kQuestion, IDNO}}));
    ASSERT_EQ(o.problems.size(), 1u) << o;
    // The program ends after the first box, so the leftover expectation is itself the problem.
    // Boxes are counted from 1.
    EXPECT_THAT(o.problems[0], HasSubstr("box 2 never showed"));
    EXPECT_TRUE(o.ended);
}

// The host dialog must never show, not even for a moment.
class DriverShownTest : public DriverTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DriverShownTest, SeesTheHostDialog) {
    Outcome o = RunProgram(FixtureRun(std::string(GetParam()) + "\n"));
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    // #32770 is the window class that Windows gives dialogs. The whole entry must match, so
    // nothing may follow the bar.
    EXPECT_THAT(o.otherWindows, Contains("#32770|")) << o;
    EXPECT_TRUE(o.watchedInside);
    EXPECT_TRUE(o.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverShownTest, ::testing::Values("show", "flash"));

TEST_F(DriverTest, KillsAProgramThatDoesNotEnd) {
    Plan run = FixtureRun("hang\n");
    run.runTimeoutMs = 1500;
    Outcome o = RunProgram(run);
    EXPECT_FALSE(o.ended);
    ASSERT_EQ(o.problems.size(), 1u) << o;
    // The limit is reported in whole seconds, rounded down: 1500 ms reads as 1 s.
    EXPECT_THAT(o.problems[0], HasSubstr("did not end within 1 s"));
}

TEST_F(DriverTest, KillsAProgramWhoseBoxDoesNotShow) {
    Plan run = FixtureRun("hang\n", {{kNotice, IDOK}});
    // The run limit keeps its default here, so it is the wait for the box that gives up. One
    // problem is expected: the kill that follows must not add a second one.
    run.boxTimeoutMs = 1500;
    Outcome o = RunProgram(run);
    EXPECT_FALSE(o.ended);
    ASSERT_EQ(o.problems.size(), 1u) << o;
    EXPECT_THAT(o.problems[0], HasSubstr("box 1 did not show within 1 s"));
}

TEST_F(DriverTest, GivesTheExitCode) {
    Outcome o = RunProgram(FixtureRun("exit 7\n"));
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_TRUE(o.ended);
    // An exit code other than 0 is passed on and does not count as a problem.
    EXPECT_EQ(o.exitCode, 7u);
}

TEST_F(DriverTest, WaitsForAndCountsWhatTheProgramStarts) {
    std::string recorder = BinExe("recorder");
    // Written for its folder, which must exist before the run can use it as the current folder.
    PutFile(scratch / "sub\\keep.txt", "");
    // The second program does not exist, so two run lines give a count of one, and the failed
    // start is no problem of the driver's. The double blank must reach the recorder unchanged.
    Plan run = FixtureRun("run \"" + recorder + "\" one  \"two\"\nrun \"" + (scratch / "missing.exe") + "\"\n");
    run.folder = scratch / "sub";
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(ReadRecords(records), ElementsAre(Record{"\"" + recorder + "\" one  \"two\"", scratch / "sub", ""}));
}

TEST_F(DriverTest, PassesTheCommandLineExactly) {
    Plan run;
    run.program = BinExe("recorder");
    // Leading, doubled and trailing blanks and a backslash before the second quote: splitting the
    // line and joining it again would alter it, so equality proves that it is passed as one raw
    // string.
    run.commandLine = "  name -install  \"a b\\\" tail ";
    run.folder = scratch.Path();
    run.recordFile = records;
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    // The program under test is not counted, just what it starts.
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(ReadRecords(records), ElementsAre(Record{run.commandLine, scratch.Path(), ""}));
}

// With ORVEX_RECORD_TOKEN the recorder also tells its token: started with the limited one (as
// every run is by default), and the full one linked to it, as the driver's child.
TEST_F(DriverTest, TheRecorderTellsItsTokenAndParent) {
    struct Case {
        bool limited;
        const char* token;
    };
    for (const Case& c : {Case{true, "type=3 linked=2"}, Case{false, "type=2 linked=3"}}) {
        SCOPED_TRACE(c.token);
        DeleteFileA(records.c_str());
        Plan run;
        run.program = BinExe("recorder");
        run.commandLine = "recorder";
        run.folder = scratch.Path();
        run.recordFile = records;
        run.limitedToken = c.limited;
        run.environment = {{"ORVEX_RECORD_TOKEN", "1"}};
        Outcome o = RunProgram(run);
        EXPECT_THAT(o.problems, IsEmpty()) << o;
        EXPECT_THAT(ReadRecords(records),
                    ElementsAre(Record{"recorder", scratch.Path(), "",
                                       std::string(c.token) + " parent=" + std::to_string(GetCurrentProcessId())}));
    }
}

TEST_F(DriverTest, ReadsDecoyRecords) {
    CopyFileTo(BinExe("decoy"), scratch / "Program.exe");
    Plan run;
    run.program = scratch / "Program.exe";
    run.commandLine = "Program";
    run.folder = scratch.Path();
    run.recordFile = records;
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    // The decoy fills the third field alone, with the path it was run from, hence the copy under
    // another name.
    EXPECT_THAT(ReadRecords(records), ElementsAre(Record{"", "", scratch / "Program.exe"}));
}

TEST_F(DriverTest, HolderBlocksCopyAndDeleteUntilItLetsGo) {
    std::string target = scratch / "held.dat";
    PutFile(target, "old");
    PutFile(scratch / "new.dat", "new");
    Holder holder(BinExe("holder"), target);
    ASSERT_TRUE(holder.Holding());
    // FALSE lets the copy overwrite, so the refusal comes from the hold and not from the file
    // being there already.
    EXPECT_FALSE(CopyFileA((scratch / "new.dat").c_str(), target.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA(target.c_str()));
    ASSERT_TRUE(holder.Release());
    EXPECT_TRUE(CopyFileA((scratch / "new.dat").c_str(), target.c_str(), FALSE));
    EXPECT_EQ(FileContent(target), "new");
}

TEST_F(DriverTest, HolderThatSharesReadingStillBlocksDeleting) {
    std::string file = scratch / "held.dat";
    PutFile(file, "data");
    Holder holder(BinExe("holder"), file, true);
    ASSERT_TRUE(holder.Holding());
    // Copying needs read access alone, which this holder shares; deleting needs a sharing right
    // that it withholds.
    EXPECT_TRUE(CopyFileA(file.c_str(), (scratch / "copy.dat").c_str(), FALSE));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(holder.Release());
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

TEST(Registry, SeedsExactBytesAndTakesThemAwayAfterwards) {
    // Taken before the sandbox exists, to compare with what the sandbox leaves behind.
    std::string htm = DefaultValue(HKEY_CLASSES_ROOT, ".htm");
    {
        RegistrySandbox reg;
        // The length of 16 covers the characters alone, so the value is stored without a closing
        // zero.
        std::string bytes("C:\\no terminator", 16);
        reg.SetInstallPathData(REG_EXPAND_SZ, bytes);
        HKEY h;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volcor\\ORVEX", 0, KEY_READ, &h), ERROR_SUCCESS);
        char buf[300];
        DWORD size = sizeof buf, type = 0;
        ASSERT_EQ(RegQueryValueExA(h, "installpath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
        RegCloseKey(h);
        EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
        // The query may add a zero and report more than 16 bytes, so just the first 16 are
        // compared.
        EXPECT_EQ(std::string(buf, std::min<DWORD>(size, 16)), bytes);
        EXPECT_GE(size, 16u);

        reg.RegisterDataTypes("\"X:\\r.exe\" \"%1\"");
        reg.RegisterHtm("\"X:\\b.exe\" -url \"%1\"");
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, ".qxb"), "OrvexE2E.Data");
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, ".qxs"), "OrvexE2E.Data");
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "OrvexE2E.Data\\shell\\open\\command"), "\"X:\\r.exe\" \"%1\"");
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, ".htm"), "OrvexE2E.Page");
    }
    HKEY h;
    // The parent key must be gone too, not just ORVEX below it, so this needs a registry that had
    // no such key before the test.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volcor", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".qxb", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "OrvexE2E.Page", 0, KEY_READ, &h), ERROR_SUCCESS);
    // Unlike the keys above, .htm may have had a value before, which has to be put back and not
    // deleted.
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, ".htm"), htm);
}

TEST(Files, TreesAreReadAsWrittenAndScratchGoesAway) {
    std::string path;
    {
        ScratchFolder scratch;
        path = scratch.Path();
        Tree tree{{"a", kFolder}, {"a\\b.txt", "bee"}, {"a\\c", kFolder}, {"top.dat", std::string("x\0y", 3)}};
        WriteTree(scratch / "t", tree);
        EXPECT_EQ(ReadTree(scratch / "t"), tree);
        EXPECT_EQ(WinPath("/work/a b/c"), "Z:\\work\\a b\\c");
    }
    EXPECT_FALSE(Exists(path));
}

// ---------------------------------------------------------------- the consent step and attacks

// A first run that holds a named object and asks for elevation as the launcher does
// (tests/tools/firstrun.cpp), started with the limited token as UAC starts a user's program.
class FirstRunTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::wstring mark = L"Local\\ORVEX-relaunch-e2e" + std::to_wstring(GetCurrentProcessId());
    std::string markName = "ORVEX-relaunch-e2e" + std::to_string(GetCurrentProcessId());
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, (mark + L".end").c_str());
    const Box kReady{"First run", "ready", {kOk}};
    const Box kWaiting{"First run", "waiting", {kOk}};

    void TearDown() override { CloseHandle(end); }
    Outcome Run(std::function<void()> whileWaiting) {
        Plan run;
        run.program = BinExe("firstrun");
        run.commandLine = "firstrun \"Local\\" + markName + "\"";
        run.folder = scratch.Path();
        run.limitedToken = true;
        run.boxes = {{kReady, IDOK}, {kWaiting, IDOK, std::move(whileWaiting)}};
        return RunProgram(run);
    }
};

// What the relaunch runs as: 16 x elevation type + 4 x linked token's type + 1 for its parent.
const DWORD kFullWithLimitedLinkedAsChild = 16 * TokenElevationTypeFull + 4 * TokenElevationTypeLimited + 1;

// Under the stand-in, runas from the limited first run starts the program as Windows does once
// the user agrees: elevated, with the limited token linked, the first run as its parent, and
// the handle that runas gave is the relaunch's own, whose exit status the first run gets.
TEST_F(FirstRunTest, RunasGivesTheFullTokenAndTheCallerAsParent) {
    DWORD relaunch = 0, firstRun = 0;
    Outcome o = Run([&] {
        firstRun = WaitForChildProcess(GetCurrentProcessId(), L"firstrun.exe", 5000);
        relaunch = WaitForChildProcess(firstRun, L"firstrun.exe", 5000);
        SetEvent(end);
    });
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_EQ(firstRun, o.processId);
    EXPECT_NE(relaunch, 0u) << "no child of the first run appeared";
    EXPECT_EQ(o.exitCode, kFullWithLimitedLinkedAsChild);
    EXPECT_EQ(o.processesStarted, 1u) << "the relaunch alone: the stand-in is no process of the run";
}

// A prompt held up: the first run waits inside runas, no relaunch exists yet, and once the
// user agrees the relaunch starts as before.
TEST_F(FirstRunTest, AHeldPromptStartsNothingUntilTheUserAgrees) {
    std::vector<DWORD> whileUp = {1};
    DWORD firstRun = 0;
    HeldPrompt prompt([&] {
        firstRun = WaitForChildProcess(GetCurrentProcessId(), L"firstrun.exe", 5000);
        whileUp = ChildProcesses(firstRun, L"firstrun.exe");
    });
    Plan run;
    run.program = BinExe("firstrun");
    run.commandLine = "firstrun \"Local\\" + markName + "\"";
    run.folder = scratch.Path();
    run.environment = {prompt.Environment()};
    run.boxes = {{kReady, IDOK}, {kWaiting, IDOK, [&] { SetEvent(end); }}};
    Outcome o = RunProgram(run);
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_TRUE(prompt.Shown());
    EXPECT_EQ(firstRun, o.processId);
    EXPECT_THAT(whileUp, IsEmpty()) << "no relaunch while the prompt is up";
    EXPECT_EQ(o.exitCode, kFullWithLimitedLinkedAsChild);
}

// The attacker's steps: the first run's object closed from outside (nothing else holds it, so it
// is gone), the relaunch found as the first run's child, and ended; the first run then ends
// with the status that the relaunch was ended with.
TEST_F(FirstRunTest, AnotherProcessClosesTheObjectFindsTheRelaunchAndEndsIt) {
    int closed = -2, closedAgain = -2;
    DWORD openError = 0;
    bool ended = false;
    std::vector<DWORD> before, after;
    Outcome o = Run([&] {
        DWORD firstRun = WaitForChildProcess(GetCurrentProcessId(), L"firstrun.exe", 5000);
        DWORD relaunch = WaitForChildProcess(firstRun, L"firstrun.exe", 5000);
        before = ChildProcesses(firstRun, L"FIRSTRUN.EXE");
        HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, mark.c_str());
        EXPECT_NE(held, nullptr) << "the first run holds its object";
        if (held) CloseHandle(held);
        closed = CloseNamedHandles(firstRun, L"ORVEX-relaunch-");
        closedAgain = CloseNamedHandles(firstRun, L"ORVEX-relaunch-");
        HANDLE gone = OpenMutexW(SYNCHRONIZE, FALSE, mark.c_str());
        openError = GetLastError();
        if (gone) CloseHandle(gone);
        EXPECT_EQ(WaitForChildProcess(firstRun, L"firstrun.exe", 50, before), 0u) << "no second relaunch";
        ended = EndProcess(relaunch, 9);
        after = ChildProcesses(firstRun, L"firstrun.exe");
    });
    EXPECT_THAT(o.problems, IsEmpty()) << o;
    EXPECT_EQ(before.size(), 1u);
    EXPECT_EQ(closed, 1) << "one handle to the object";
    EXPECT_EQ(closedAgain, 0);
    EXPECT_EQ(openError, (DWORD)ERROR_FILE_NOT_FOUND) << "the object went with its one handle";
    EXPECT_TRUE(ended);
    EXPECT_THAT(after, IsEmpty());
    EXPECT_EQ(o.exitCode, 9u);
}

// The driver loads the stand-in too, to set its hook; once the run is over, the driver's own
// runas is the shell's again (an import left pointing into the let-go library would crash).
TEST_F(FirstRunTest, TheDriversOwnRunasIsTheShellsAgainAfterARun) {
    Outcome o = Run([&] { SetEvent(end); });
    EXPECT_EQ(o.exitCode, kFullWithLimitedLinkedAsChild) << o;
    std::wstring file = Wide(BinExe("firstrun")), parameters = L"relaunch 0 " + mark;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(info.hProcess, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 15000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 16u * TokenElevationTypeFull + 4 * TokenElevationTypeLimited) << "the driver's own full token";
}

// Both ways of finding the handles: the system's list, and every handle value tried.
TEST(Attack, ANamedHandleOfThisProcessIsNamedAndOthersAreLeft) {
    for (HandleSearch search : {HandleSearch::kSystemList, HandleSearch::kEveryValue}) {
        SCOPED_TRACE(search == HandleSearch::kSystemList ? "the system's list" : "every value");
        std::wstring name = L"Local\\ORVEX-relaunch-self" + std::to_wstring(GetCurrentProcessId());
        HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
        HANDLE twice = CreateMutexW(nullptr, FALSE, name.c_str());
        HANDLE other = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\ORVEX-other-" + std::to_wstring(GetCurrentProcessId())).c_str());
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(twice, nullptr);
        ASSERT_NE(other, nullptr);
        std::wstring shown = HandleName(mine);
        EXPECT_EQ(shown.substr(shown.rfind(L'\\') + 1), name.substr(6)) << "the name after its namespace";
        EXPECT_EQ(CloseNamedHandles(GetCurrentProcessId(), L"ORVEX-relaunch-self", search), 2);
        EXPECT_FALSE(CloseHandle(mine)) << "already closed";
        EXPECT_FALSE(CloseHandle(twice)) << "already closed";
        EXPECT_TRUE(CloseHandle(other)) << "another name stays open";
        EXPECT_EQ(CloseNamedHandles(0xFFFFFFF0u, L"ORVEX-", search), -1) << "no such process";
    }
    EXPECT_FALSE(EndProcess(0xFFFFFFF0u, 1));
}
}  // namespace
}  // namespace e2e
