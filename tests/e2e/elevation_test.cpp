// Update mode on an installation that this user may not write, end to end. Runs as a Linux
// user who is not root (orvex_e2e_user_test), since Wine refuses root nothing, and starts the
// launcher with the limited token, as UAC does; under Wine, runas then starts a limited
// process again, at once, so the relaunch meets the same refusal and must not ask again.
#include "UserUpdate.h"

#include "Attack.h"
#include "Consent.h"
#include "Elevation.h"
#include "FileSystem.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kLine[] = "Updating your ORVEX installation\xE2\x80\xA6";  // ends in U+2026

// Whether a visible window titled "Update" that is not a box (the waiting window) is up.
bool WaitingWindowUp() {
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t title[32] = L"";
        GetWindowTextW(h, title, 32);
        if (IsWindowVisible(h) && lstrcmpW(title, L"Update") == 0 && !GetDlgItem(h, IDOK) && !GetDlgItem(h, IDNO))
            return true;
    }
    return false;
}

class ElevationTest : public UserUpdateTest {
protected:
    Tree installTree{{"bin", kFolder}, {"bin\\orvex.exe", "not a program: the old one"}, {"data", kFolder},
                     {"data\\core.dat", "old"}, {"data\\keep.txt", "mine"}};
    Tree stagingTree{{"bin", kFolder}, {"bin\\orvex.exe", FileContent(recorder)}, {"data", kFolder},
                     {"data\\core.dat", "new"}, {"data\\extra", kFolder}, {"data\\extra\\more.txt", "more"}};
    bool protectedInstall = false;

    void SetUp() override {
        UserUpdateTest::SetUp();
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        limitedToken = true;
    }
    void TearDown() override {
        if (protectedInstall) SetWritable(install, true);
    }

    // Takes the write permission of every entry away from the user (or gives it back).
    void SetWritable(const std::string& folder, bool writable) {
        std::string probe = Join(folder, "probe.tmp");
        Chmod(writable ? "-R u+w" : "-R a-w", folder, [&] {
            HANDLE h = CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            DWORD error = GetLastError();
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            // A probe made just before the change took effect cannot be deleted on close: it is
            // left, and only its removal tells.
            if (error == ERROR_FILE_EXISTS) {
                bool removed = DeleteFileW(Wide(probe).c_str()) != FALSE;
                error = removed ? 0 : GetLastError();
                return writable ? removed : error == ERROR_ACCESS_DENIED;
            }
            return writable ? h != INVALID_HANDLE_VALUE : error == ERROR_ACCESS_DENIED;
        });
    }
    void Protect() {
        SetWritable(install, false);
        protectedInstall = true;
    }
};

// Exactly one relaunch, limited again under Wine: it copies, is refused too, shows the retry
// box itself and never asks; No leaves both trees as they were, and nothing else is started.
// While the relaunch works, the first run shows a window of its own, which owned the prompt,
// and hides it while the relaunch's box is up.
TEST_F(ElevationTest, AProtectedInstallationIsHandedToOneRelaunchThatShowsTheRetryAndNeverAsksAgain) {
    exitCode = 1;  // not updated: the user answered No
    Protect();
    longUpdate = true;  // the waiting window
    sampleEveryMs = 25;
    bool hiddenAtBox = false;
    Outcome o = RunLauncher(UpdateLine(), run,
                            {{kNotice, IDOK},
                             {CopyFailureBox(staging, install), IDNO, [&] {
                                  // The first run looks every 100 ms; a second is plenty.
                                  for (DWORD t = GetTickCount(); !hiddenAtBox && GetTickCount() - t < 1000; Sleep(20))
                                      hiddenAtBox = !WaitingWindowUp();
                              }}});
    ASSERT_EQ(o.boxProcesses.size(), 2u) << o << ::testing::PrintToString(Log());
    EXPECT_EQ(o.boxProcesses[0], o.processId) << "the notice, once, from the first run";
    EXPECT_NE(o.boxProcesses[1], o.processId) << "the retry box, from the relaunch";
    EXPECT_EQ(o.processesStarted, 1u) << "the relaunch, and nothing more: " << o;
    EXPECT_THAT(Records(), IsEmpty()) << "bin\\orvex.exe is not started";
    SetWritable(install, true);
    protectedInstall = false;
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);

    std::vector<std::string> log = Log();
    const std::string started = "ORVEX launcher " ORVEX_VERSION " started: ";
    ASSERT_EQ(Count(log, started), 2) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, started + UpdateLine()), 2) << "the shell quotes the program; the folder is absolute";
    EXPECT_EQ(Count(log, "mode: update, staging folder " + staging), 2) << "the relaunch got the same folder";
    EXPECT_EQ(Count(log, "elevation asked for: "), 1);
    EXPECT_EQ(Count(log, "relaunch: -install \"" + staging + "\""), 1);
    EXPECT_EQ(Count(log, "relaunched by a waiting run"), 1);
    EXPECT_EQ(Count(log, "try again? No"), 1);
    EXPECT_EQ(Count(log, "relaunch ended: 1"), 1) << "the relaunch did not update";
    // Three blocks, none within another: the first run's up to its wait, the relaunch's whole,
    // then the first run's again; each begins with its process, the system and the token
    // (the first run limited, its relaunch elevated by the consent step).
    std::vector<std::vector<std::string>> blocks;
    std::vector<DWORD> writers;
    for (const std::string& line : log) {
        if (DWORD pid = BlockProcess(line)) blocks.emplace_back(), writers.push_back(pid);
        if (!blocks.empty()) blocks.back().push_back(MaskedProcess(line));
    }
    ASSERT_EQ(blocks.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(writers, (std::vector<DWORD>{o.processId, o.boxProcesses[1], o.processId}));
    EXPECT_EQ(blocks[0].front(), BlockStart(false));
    EXPECT_EQ(blocks[1].front(), BlockStart(true)) << "the relaunch, elevated by the consent step";
    EXPECT_EQ(blocks[2].front(), BlockStart(false) + ", again after the elevated relaunch");
    EXPECT_EQ(blocks[0].back(), "waiting for the elevated relaunch: this run goes on in a block of its own after that one's");
    EXPECT_EQ(Count(blocks[1], "relaunched by a waiting run"), 1);
    EXPECT_EQ(blocks[1].back(), "end");
    EXPECT_EQ(Count(blocks[2], "relaunch ended: 1"), 1);
    EXPECT_EQ(blocks[2].back(), "end");
    // The refusals are real, error 5, in both runs; the file below the folder that could not be
    // made is not found. Under Wine the user may open the installation's own files for writing
    // (only the folder's mode refuses), so their checks pass, and once the folder has failed
    // the attempt nothing is written: the refusal of their new files never comes.
    for (const char* rel : {"data\\extra"})
        EXPECT_EQ(Count(log, "copy failed: " + Join(staging, rel) + " -> " + Join(install, rel) + ": error 5: " +
                                 SystemMessage(5)),
                  2)
            << rel;
    EXPECT_EQ(Count(log, "copy failed: "), 4);

    // The waiting window: up while the relaunch worked, answering, with a moving bar; the one
    // that the shell was given as the prompt's owner; hidden while the relaunch's box was up.
    // Before it, the first run's own attempt may have been seen in its progress window.
    ASSERT_FALSE(o.samples.empty()) << "the first run showed no window while the relaunch worked";
    size_t nFirst = 0;
    while (nFirst < o.samples.size() && o.samples[nFirst].hwnd != o.samples.back().hwnd) nFirst++;
    for (size_t i = 0; i < nFirst; i++) {
        SCOPED_TRACE("sample of the attempt at " + std::to_string(o.samples[i].atMs) + " ms");
        EXPECT_EQ(o.samples[i].title, "Update");
        EXPECT_FALSE(o.samples[i].marquee) << "the attempt's window counts its files";
    }
    for (size_t i = nFirst; i < o.samples.size(); i++) {
        const WindowSample& w = o.samples[i];
        SCOPED_TRACE("sample at " + std::to_string(w.atMs) + " ms");
        EXPECT_EQ(w.hwnd, o.samples[nFirst].hwnd);
        EXPECT_EQ(w.title, "Update");
        ASSERT_FALSE(w.texts.empty());
        EXPECT_EQ(w.texts[0], kLine);
        EXPECT_TRUE(w.hasBar && w.marquee);
        EXPECT_TRUE(w.enabled);
        EXPECT_EQ(w.buttons, 0);
        EXPECT_LE(w.answerMs, 500u);
    }
    EXPECT_EQ(Count(log, "elevation prompt owned by window " + std::to_string((int)(INT_PTR)o.samples[nFirst].hwnd)), 1)
        << ::testing::PrintToString(log);
    EXPECT_TRUE(hiddenAtBox) << "the waiting window stayed up beside the relaunch's box";
}

// The relaunch that the prompt starts is what Windows starts once the user agrees (the tests'
// consent step, tests/tools/consent.cpp): elevated, with the limited token linked, and the first
// run, which was started limited, is its parent. Looked at while the relaunch's box is up.
TEST_F(ElevationTest, TheRelaunchHasTheFullTokenAndTheFirstRunAsItsParent) {
    exitCode = 1;  // not updated: the user answered No
    Protect();
    longUpdate = true;
    DWORD firstRun = 0, relaunch = 0;
    TokenTypes firstTypes, relaunchTypes;
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO, [&] {
                                                     firstRun = WaitForChildProcess(GetCurrentProcessId(), L"launcher.exe", 5000);
                                                     relaunch = WaitForChildProcess(firstRun, L"launcher.exe", 5000);
                                                     firstTypes = TokenTypesOf(firstRun);
                                                     relaunchTypes = TokenTypesOf(relaunch);
                                                 }}});
    EXPECT_EQ(firstRun, o.processId);
    ASSERT_EQ(o.boxProcesses.size(), 2u) << o;
    EXPECT_EQ(relaunch, o.boxProcesses[1]) << "the box came from the first run's child";
    EXPECT_EQ(firstTypes.type, TokenElevationTypeLimited);
    EXPECT_EQ(firstTypes.linked, TokenElevationTypeFull);
    EXPECT_EQ(relaunchTypes.type, TokenElevationTypeFull);
    EXPECT_EQ(relaunchTypes.linked, TokenElevationTypeLimited);
}

// The installation is made writable while the prompt is up, so that only the elevated relaunch
// may write it, as on Windows: the relaunch copies, reports 0, and the first run removes the
// staging folder and starts bin\orvex.exe at the user's level, as its own child.
TEST_F(ElevationTest, TheElevatedRelaunchUpdatesAndTheFirstRunStartsTheProgram) {
    Protect();
    longUpdate = true;  // the waiting window
    HeldPrompt prompt([&] {
        SetWritable(install, true);
        protectedInstall = false;
    });
    environment.push_back(prompt.Environment());
    environment.push_back({"ORVEX_RECORD_TOKEN", "1"});
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    EXPECT_TRUE(prompt.Shown());
    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated) << ::testing::PrintToString(Log());
    EXPECT_FALSE(Exists(staging)) << "removed by the first run";
    EXPECT_EQ(o.processesStarted, 2u) << "the relaunch and bin\\orvex.exe: " << o;
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, "",
                                              "type=3 linked=2 parent=" + std::to_string(o.processId)}));
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch ended: 0"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "elevation asked for: "), 1);
}

// Another program of the user, while the prompt is up, closes the first run's object (as any
// program of the same user can, with DUPLICATE_CLOSE_SOURCE) and swaps the staging folder's
// parent for a link to a folder outside that holds a folder of the same name. The relaunch
// knows itself by its parent all the same, walks only the folder that the first run named, and
// finds it elsewhere: nothing outside is copied or removed, nothing is written, the user's No
// ends both runs, and every tree is as it was.
TEST_F(ElevationTest, AClosedObjectAndAStagingParentSwappedForALinkLeadNowhere) {
    exitCode = 1;  // not updated: the user answered No
    std::string parentFolder = scratch / "user";
    std::string moved = scratch / "moved";
    std::string outside = scratch / "outside";
    staging = Join(parentFolder, "staged update");
    WriteTree(staging, stagingTree);
    Tree outsideTree{{"staged update", kFolder}, {"staged update\\data", kFolder},
                     {"staged update\\data\\core.dat", "the user's own secret"}, {"staged update\\Tasks", kFolder},
                     {"staged update\\Tasks\\t.job", "task"}};
    WriteTree(outside, outsideTree);
    Protect();
    longUpdate = true;  // the waiting window
    int nClosed = -2;
    HeldPrompt prompt([&] {
        std::vector<DWORD> firstRuns = ChildProcesses(GetCurrentProcessId(), L"launcher.exe");
        nClosed = firstRuns.size() == 1 ? CloseNamedHandles(firstRuns[0], L"ORVEX-relaunch-") : -3;
        ASSERT_TRUE(MoveFileW(Wide(parentFolder).c_str(), Wide(moved).c_str()));
        ASSERT_TRUE(MakeSymlink(outside, parentFolder));
        SetWritable(install, true);  // so that only the relaunch's checks can keep it as it was
        protectedInstall = false;
    });
    environment.push_back(prompt.Environment());
    boxesOfStarted = true;
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    EXPECT_TRUE(prompt.Shown());
    EXPECT_EQ(nClosed, 1) << "the first run's object closed";
    ASSERT_EQ(o.boxProcesses.size(), 2u) << o;
    EXPECT_NE(o.boxProcesses[1], o.processId) << "the failure box is the relaunch's";
    EXPECT_EQ(ReadTree(outside), outsideTree) << "nothing outside copied or removed";
    EXPECT_EQ(ReadTree(Join(moved, "staged update")), stagingTree);
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(o.processesStarted, 1u) << "the relaunch alone: " << o;
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunched by a waiting run: its parent process"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "copy failed: " + staging + ": its final path is "), 1);
    EXPECT_EQ(Count(log, "relaunch ended: 1"), 1);
}

// The user refuses the prompt (the consent step answers ERROR_CANCELLED): nothing is started,
// the retry box comes from the first run, and Yes asks again.
TEST_F(ElevationTest, ARefusedPromptBringsTheRetryBoxAndYesAsksAgain) {
    exitCode = 1;  // not updated: the user answered No
    Protect();
    longUpdate = true;  // the waiting window while the prompt is up
    environment.push_back({"ORVEX_CONSENT", "refuse"});
    Box failure = CopyFailureBox(staging, install);
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {failure, IDYES}, {failure, IDNO}});
    for (DWORD process : o.boxProcesses) EXPECT_EQ(process, o.processId) << "every box from the first run";
    EXPECT_EQ(o.processesStarted, 0u) << o;
    SetWritable(install, true);
    protectedInstall = false;
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "elevation asked for: "), 2) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "relaunch failed: -install \"" + staging + "\": error 1223"), 2);
    EXPECT_EQ(Count(log, "relaunched by a waiting run"), 0);
    EXPECT_EQ(Count(log, "try again? Yes"), 1);
    EXPECT_EQ(Count(log, "try again? No"), 1);
}

// The same user and token with an installation that it may write: no relaunch.
TEST_F(ElevationTest, AWritableInstallationUpdatesWithoutARelaunch) {
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u) << "bin\\orvex.exe alone: " << o;
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}));
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "elevation"), 0);
}

// Read-only, hidden and system targets, which Windows refuses to replace with error 5, for a
// user whom that refusal binds: renamed aside as they are and replaced, with no elevation
// prompt and no retry box.
TEST_F(ElevationTest, ReadOnlyHiddenAndSystemTargetsAreReplacedWithoutAPrompt) {
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\data\\core.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\data\\keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(Wide(install + "\\bin\\orvex.exe").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    Tree updated = installTree;
    for (const auto& [k, v] : stagingTree) updated[k] = v;
    EXPECT_EQ(ReadTree(install), updated) << ::testing::PrintToString(Log());
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u) << "bin\\orvex.exe alone: " << o;
    EXPECT_EQ(GetFileAttributesW(Wide(install + "\\data\\keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              (DWORD)FILE_ATTRIBUTE_READONLY) << "a file that the update does not carry is left as it is";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "elevation"), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "copy failed"), 0);
    EXPECT_EQ(Count(log, "remove failed"), 0) << "the old files went, their attributes cleared";
}

// A failed attempt puts a read-only target back exactly as it was, its attribute too.
TEST_F(ElevationTest, AFailedAttemptPutsAReadOnlyTargetBackAsItWas) {
    exitCode = 1;  // not updated: the user answered No
    installTree["plugins"] = "a file where a folder is staged";
    stagingTree["plugins"] = kFolder;
    stagingTree["plugins\\p.dll"] = "plugin";
    WriteTree(install, installTree);
    WriteTree(staging, stagingTree);
    std::wstring core = Wide(install + "\\data\\core.dat");
    ASSERT_TRUE(SetFileAttributesW(core.c_str(), FILE_ATTRIBUTE_READONLY));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    EXPECT_EQ(GetFileAttributesW(core.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              (DWORD)FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(core.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u) << o;
    EXPECT_EQ(Count(Log(), "elevation"), 0) << ::testing::PrintToString(Log());
}

// ---------------------------------------------------------------- the relaunch's protocol

// A copy of the launcher whose relaunch is a stand-in: the tests' consent step starts the
// recorder in the launcher's place (ORVEX_CONSENT_START), on the relaunch's command line, as
// the first run's child. The recorder writes down its command line and ends with
// ORVEX_RECORD_EXIT.
class RelaunchTest : public ElevationTest {
protected:
    std::string copyFolder = scratch / "launcher copy";
    std::string copy = Join(copyFolder, "launcher.exe");

    void SetUp() override {
        ElevationTest::SetUp();
        longUpdate = true;  // the first run's waiting window while the stand-in runs
        MakeFolders(copyFolder);
        CopyFileTo(launcher, copy);
        // The main program that the first run starts, a recorder too.
        PutFile(Join(install, "bin\\orvex.exe"), FileContent(recorder));
        installTree["bin\\orvex.exe"] = FileContent(recorder);
        environment.push_back({"ORVEX_CONSENT_START", recorder});
    }
    // The notice, answered at once: the stand-in comes at the prompt.
    Expected NoticeThenStandIn() { return {kNotice, IDOK}; }
    // The notice, answered once another program has put the recorder under the copy's name.
    Expected NoticeThenReplaced() {
        return {kNotice, IDOK, [this] {
                    ASSERT_TRUE(MoveFileW(Wide(copy).c_str(), Wide(copy + ".old").c_str()));
                    CopyFileTo(recorder, copy);
                }};
    }
    std::string CopyLine(const std::string& program) const {
        return "\"" + program + "\" -install \"" + staging + "\"";
    }
    std::vector<std::string> RecordedLines() const {
        std::vector<std::string> lines;
        for (const Record& r : Records()) lines.push_back(r.cmd);
        return lines;
    }
};

// The first run's side of a relaunch that reports 0: it removes the staging folder with its own
// rights and starts bin\orvex.exe; the relaunch (a stand-in here) did nothing else.
TEST_F(RelaunchTest, AfterARelaunchThatReportsZeroTheFirstRunRemovesTheStagingFolderAndStartsTheProgram) {
    Protect();
    Outcome o = RunLauncher(CopyLine(copy), run, {NoticeThenStandIn()}, copy);
    EXPECT_EQ(o.processesStarted, 2u) << "the relaunch and bin\\orvex.exe: " << o;
    EXPECT_EQ(RecordedLines(), (std::vector<std::string>{CopyLine(copy), "\"" + install + "\\bin\\orvex.exe\""}));
    EXPECT_FALSE(Exists(staging)) << "removed by the first run";
    SetWritable(install, true);
    protectedInstall = false;
    EXPECT_EQ(ReadTree(install), installTree) << "the stand-in copied nothing";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch ended: 0"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "relaunch program: " + copy), 1);
    EXPECT_EQ(Count(log, "started: \"" + install + "\\bin\\orvex.exe\""), 1);
}

// The launcher started from a drive letter that the elevated logon session would not have: a
// drive under the prefix's dosdevices that the system also names as a subst drive of the
// copy's folder (as subst defines one). The relaunch is started by the folder's own path.
TEST_F(RelaunchTest, ALauncherOnASubstDriveIsRelaunchedByTheFolderThatItStandsFor) {
    ASSERT_EQ(GetFileAttributesW(L"Q:\\"), INVALID_FILE_ATTRIBUTES) << "Q: is taken";
    char szPrefix[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("WINEPREFIX", szPrefix, sizeof szPrefix);
    ASSERT_TRUE(n > 0 && n < sizeof szPrefix);
    std::string drive = std::string(szPrefix) + "/dosdevices/q:";
    RunLinux("Z:\\bin\\ln", "ln -s \"" + UnixPath(copyFolder) + "\" \"" + drive + "\"");
    for (DWORD start = GetTickCount(); !Exists("Q:\\launcher.exe") && GetTickCount() - start < 15000;) Sleep(20);
    ASSERT_TRUE(Exists("Q:\\launcher.exe"));
    ASSERT_TRUE(DefineDosDeviceW(0, L"Q:", Wide(copyFolder).c_str()));
    Protect();
    std::string onDrive = "Q:\\launcher.exe";
    Outcome o = RunLauncher(CopyLine(onDrive), run, {NoticeThenStandIn()}, onDrive);
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", nullptr);
    RunLinux("Z:\\bin\\rm", "rm -f \"" + drive + "\"");
    EXPECT_EQ(RecordedLines(), (std::vector<std::string>{CopyLine(copy), "\"" + install + "\\bin\\orvex.exe\""}))
        << "the relaunch's command line holds the folder, not Q:";
    EXPECT_EQ(Count(Log(), "relaunch program: " + copy), 1) << ::testing::PrintToString(Log());
    EXPECT_EQ(Count(Log(), "ORVEX launcher " ORVEX_VERSION " started: " + CopyLine(onDrive)), 1);
    for (DWORD start = GetTickCount(); Exists("Q:\\") && GetTickCount() - start < 15000;) Sleep(20);
}

// Another program of the user renames the running launcher and puts its own under the name while
// the notice is up: the prompt never starts it. The first run finds another file under its
// name, starts nothing, and the box follows as after a failed runas; No leaves everything.
TEST_F(RelaunchTest, ALauncherFileReplacedBeforeThePromptIsNeverStarted) {
    exitCode = 1;  // not updated: the user answered No
    Protect();
    Outcome o = RunLauncher(CopyLine(copy), run, {NoticeThenReplaced(), {CopyFailureBox(staging, install), IDNO}}, copy);
    EXPECT_EQ(o.processesStarted, 0u) << "neither the file put there nor bin\\orvex.exe: " << o;
    EXPECT_THAT(Records(), ::testing::IsEmpty());
    EXPECT_EQ(ReadTree(staging), stagingTree);
    SetWritable(install, true);
    protectedInstall = false;
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(FileContent(copy), FileContent(recorder)) << "the file put there is left as it is";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch program: another file is under this program's name"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "relaunch failed: -install \"" + staging + "\": error 1006: "), 1);
    EXPECT_EQ(Count(log, "relaunch ended"), 0);
}

// A relaunch that does not finish brings the box in the first run, where Yes asks again; one
// whose end could not be awaited ends the run, with no second relaunch.
class CrashedRelaunchTest : public RelaunchTest {
protected:
    void Check(const char* pszExit, const std::string& logged, bool bBox) {
        environment.push_back({"ORVEX_RECORD_EXIT", pszExit});
        Protect();
        Box failure = CopyFailureBox(staging, install);
        std::vector<Expected> boxes = {NoticeThenStandIn()};
        if (bBox) boxes.insert(boxes.end(), {{failure, IDYES}, {failure, IDNO}});
        Outcome o = RunLauncher(CopyLine(copy), run, boxes, copy);
        for (DWORD process : o.boxProcesses) EXPECT_EQ(process, o.processId) << "every box from the first run";
        EXPECT_EQ(RecordedLines(), std::vector<std::string>(bBox ? 2 : 1, CopyLine(copy)))
            << "bin\\orvex.exe is not started";
        EXPECT_EQ(ReadTree(staging), stagingTree);
        SetWritable(install, true);
        protectedInstall = false;
        EXPECT_EQ(ReadTree(install), installTree);
        EXPECT_EQ(Count(Log(), logged), bBox ? 2 : 1) << ::testing::PrintToString(Log());
    }
};

TEST_F(CrashedRelaunchTest, AnAccessViolationBringsTheRetryBoxAndYesAsksAgain) {
    exitCode = 1;  // not updated: the user answered No
    Check("0xC0000005", "relaunch ended: 0xC0000005: it did not finish", true);
}

TEST_F(CrashedRelaunchTest, StillActiveEndsTheRunWithoutASecondRelaunch) {
    exitCode = 1;  // not updated: the user answered No
    Check("259", "relaunch ended: 0x00000103: its end could not be awaited, and it may still run", false);
}

// The launcher run as a relaunch (its object held, as the waiting first run holds it) whose
// temp folder holds links where the log goes: nothing is written through them.
class RelaunchLogTest : public ElevationTest {
protected:
    std::string outside = scratch / "outside";
    std::string target = Join(outside, "run.bat");
    const std::string kBat = "@echo off\r\nrem the user's\r\n";

    void SetUp() override {
        ElevationTest::SetUp();
        PutFile(target, kBat);
    }
    // The relaunch, elevated with a waiting run of the same file as its parent (which it opens
    // its log for, with that run's token), updates as it would (its installation is writable
    // here) and keeps the staging folder for the waiting run.
    void RunRelaunch() {
        WaitingRun waiting(launcher, scratch / "waiting");
        ASSERT_NE(waiting.Process(), nullptr);
        limitedToken = false;
        parent = waiting.Process();
        Outcome o = RunLauncher(UpdateLine(), run, {});
        parent = nullptr;
        Tree updated = installTree;
        for (const auto& [k, v] : stagingTree) updated[k] = v;
        EXPECT_EQ(ReadTree(install), updated);
        EXPECT_EQ(ReadTree(staging), stagingTree) << "the waiting run's to remove";
        EXPECT_EQ(FileContent(target), kBat) << "nothing appended through the link";
    }
};

TEST_F(RelaunchLogTest, ALogThatIsASymbolicLinkIsNotWritten) {
    std::string log = Join(temp, "ORVEX-launcher.log");
    ASSERT_TRUE(MakeSymlink(target, log));
    RunRelaunch();
}

TEST_F(RelaunchLogTest, ALogWithASecondNameIsNotWritten) {
    std::string log = Join(temp, "ORVEX-launcher.log");
    RunLinux("Z:\\bin\\ln", "ln \"" + UnixPath(target) + "\" \"" + UnixPath(temp) + "/ORVEX-launcher.log\"");
    for (DWORD start = GetTickCount(); !Exists(log) && GetTickCount() - start < 15000;) Sleep(20);
    ASSERT_TRUE(Exists(log));
    RunRelaunch();
}

TEST_F(RelaunchLogTest, ATempFolderThatIsALinkGetsNoLog) {
    std::string elsewhere = scratch / "elsewhere";
    MakeFolders(elsewhere);
    std::string linked = scratch / "temp link";
    ASSERT_TRUE(MakeSymlink(elsewhere, linked));
    environment = {{"TMP", linked}, {"TEMP", linked}};
    RunRelaunch();
    EXPECT_EQ(ReadTree(elsewhere), Tree{});
}

TEST_F(RelaunchLogTest, TheRotationReplacesALinkAtTheOlderNameAndWritesNothingThroughIt) {
    std::string log = Join(temp, "ORVEX-launcher.log");
    std::string old(300 * 1024, 'x');
    PutFile(log, old);
    ASSERT_TRUE(MakeSymlink(target, log + ".1"));
    RunRelaunch();
    EXPECT_EQ(FileContent(log + ".1"), old) << "the older name is now the old log itself";
    EXPECT_EQ(Count(Log(), "relaunched by a waiting run"), 1) << ::testing::PrintToString(Log());
}

// The launcher started elevated with no waiting first run ("Run as administrator", or from an
// elevated program): no notice, nothing copied, removed or started. Under Wine no desktop shell
// can start it again at the user's level, so it ends at once with its own status, and its log
// says why.
TEST_F(ElevationTest, AnElevatedRunWithNoWaitingFirstRunChangesNothing) {
    limitedToken = false;  // the driver's own token: elevated, with a limited one linked
    exitCode = 4;
    Tree before = ReadTree(scratch.Path());
    Outcome o = RunLauncher(UpdateLine(), run, {});
    EXPECT_EQ(o.processesStarted, 0u) << o;
    Tree after = ReadTree(scratch.Path());
    EXPECT_EQ(after.erase("temp\\ORVEX-launcher.log"), 1u) << "its log alone is new";
    EXPECT_EQ(after, before);
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "elevated with no waiting run: its parent process does not run this program's file"), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "start again at the user's level failed: -install \"" + staging + "\": error 1168: "), 1);
    EXPECT_EQ(Count(log, "attempt"), 0);
}

// Two updates at once: a second run, on the same staging folder by its 8.3 name or on another
// one, fails its attempt before it touches anything while the first one waits. The installation
// is the same one, and its object is taken first, before its journal is read: the staging
// folder's own object by any spelling is shown natively.
TEST_F(ElevationTest, ASecondUpdateOfEitherFolderFailsItsAttemptWhileTheFirstRuns) {
    exitCode = 1;  // not updated: the user answered No
    std::string other = scratch / "other update";
    Tree otherTree{{"data", kFolder}, {"data\\other.txt", "other"}};
    WriteTree(other, otherTree);
    std::string shortStaging = ShortPath(staging);
    ASSERT_FALSE(shortStaging.empty());
    std::string core = Join(install, "data\\core.dat");
    Holder holder(BinExe("holder"), core);
    ASSERT_TRUE(holder.Holding());
    int nRefused = 0;
    for (const std::string& second : {shortStaging, other}) {
        SCOPED_TRACE(second);
        auto secondRun = [&] {
            // As the first run left them when its copy failed.
            Tree stagingBefore = ReadTree(staging), installBefore = ReadTree(install), otherBefore = ReadTree(other);
            std::string line = "\"" + launcher + "\" -install \"" + second + "\"";
            RunLauncher(line, run, {{kNotice, IDOK}, {CopyFailureBox(second, install), IDNO}});
            EXPECT_EQ(ReadTree(staging), stagingBefore);
            EXPECT_EQ(ReadTree(install), installBefore);
            EXPECT_EQ(ReadTree(other), otherBefore);
        };
        Box failure = CopyFailureBox(staging, install);
        RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {failure, IDNO, secondRun}});
        EXPECT_EQ(Count(Log(), "another update is running on " + install), ++nRefused) << ::testing::PrintToString(Log());
        EXPECT_EQ(Count(Log(), "another update is running on " + second), 0);
    }
    EXPECT_TRUE(holder.Release());
}

// The whole tree of a folder less the entries below `rel` (relative to it), and `rel` itself.
Tree Without(Tree tree, const std::string& rel) {
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first == rel || it->first.rfind(rel + "\\", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
}

// An installation folder that does not exist, in a folder that the first run may not write (so
// that it asks) and that the user may write again while the prompt is up, as any user may make
// folders in C:\. The relaunch makes the folder itself, relative to its parent's handle.
class MissingInstallationTest : public ElevationTest {
protected:
    std::string programFiles = scratch / "Program Files";
    std::string outside = scratch / "outside";
    Tree outsideTree{{"bin", kFolder}, {"bin\\orvex.exe", "the user's own"}, {"secret.txt", "secret"}};
    bool protectedParent = false;

    void SetUp() override {
        ElevationTest::SetUp();
        DeleteTree(install);
        install = Join(programFiles, "ORVEX");
        registry.SetInstallPath(install);
        MakeFolders(programFiles);
        WriteTree(outside, outsideTree);
        SetWritable(programFiles, false);
        protectedParent = true;
    }
    void TearDown() override {
        if (protectedParent) SetWritable(programFiles, true);
        ElevationTest::TearDown();
    }
    // While the prompt is up: the parent writable again, and with `link`, a link at the
    // installation's name to the folder outside, put there by a program of the user.
    std::function<void()> WhilePromptUp(bool link) {
        return [this, link] {
            SetWritable(programFiles, true);
            protectedParent = false;
            if (link) {
                ASSERT_TRUE(MakeSymlink(outside, install));
            }
        };
    }
};

TEST_F(MissingInstallationTest, TheRelaunchMakesTheFolderAndUpdatesIt) {
    longUpdate = true;  // the waiting window
    Tree before = ReadTree(scratch.Path());
    HeldPrompt prompt(WhilePromptUp(false));
    environment.push_back(prompt.Environment());
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    EXPECT_TRUE(prompt.Shown());
    EXPECT_EQ(ReadTree(install), stagingTree) << ::testing::PrintToString(Log());
    EXPECT_FALSE(Exists(staging)) << "removed by the first run";
    EXPECT_EQ(Records().size(), 1u) << "bin\\orvex.exe, started by the first run";
    Tree after = Without(Without(ReadTree(scratch.Path()), "Program Files\\ORVEX"), "records.txt");
    EXPECT_EQ(after.erase("temp\\ORVEX-launcher.log"), 1u);
    EXPECT_EQ(after, Without(before, "staged update")) << "nothing else changed";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "relaunch ended: 0"), 1) << ::testing::PrintToString(log);
}

// A link put at the missing folder's name while the prompt is up. Under Wine, which keeps no
// ACLs, every file and folder grants its owner everything (AccessCheck with the limited token
// answers FILE_ALL_ACCESS), so the user may change every link there and the relaunch follows
// none: its attempt fails with the reason, nothing outside is written, and the user's No ends
// both runs (status 1, as "Exit status" says of a No).
TEST_F(MissingInstallationTest, ALinkPutAtItsNameIsNotFollowed) {
    exitCode = 1;
    longUpdate = true;
    Tree before = ReadTree(scratch.Path());
    HeldPrompt prompt(WhilePromptUp(true));
    environment.push_back(prompt.Environment());
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    EXPECT_TRUE(prompt.Shown());
    ASSERT_EQ(o.boxProcesses.size(), 2u) << o;
    EXPECT_NE(o.boxProcesses[1], o.processId) << "the failure box is the relaunch's";
    EXPECT_EQ(ReadTree(outside), outsideTree) << "nothing written through the link";
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_THAT(Records(), IsEmpty());
    Tree after = ReadTree(scratch.Path());
    EXPECT_EQ(after.erase("temp\\ORVEX-launcher.log"), 1u);
    Tree expected = before;
    expected["Program Files\\ORVEX"] = "<link>";
    EXPECT_EQ(after, expected);
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "copy failed: " + install + ": a link that its user may change"), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "followed: "), 0);
    EXPECT_EQ(Count(log, "relaunch ended: 1"), 1);
}

// The first run ended by another program while its relaunch works (here, while the relaunch's
// own retry box is up, after a held file failed its first attempt). The relaunch sees its
// parent gone and does nothing more: Yes brings no second attempt, it ends with 1, and no tree
// is changed; the staging folder stays, since no run of the user is left to remove it.
TEST_F(ElevationTest, AFirstRunEndedAfterThePromptLeavesItsRelaunchNothingToDo) {
    const UINT kEnded = 77;  // the first run's status, as the program that ended it gave it
    exitCode = kEnded;
    longUpdate = true;
    Tree before = ReadTree(scratch.Path());  // before the holder keeps a file from being read
    std::string core = Join(install, "data\\core.dat");
    Holder holder(BinExe("holder"), core);  // opened for writing, before the file is read-only
    ASSERT_TRUE(holder.Holding());
    Protect();
    HeldPrompt prompt([&] {
        SetWritable(install, true);
        protectedInstall = false;
    });
    environment.push_back(prompt.Environment());
    HANDLE relaunch = nullptr;
    bool ended = false;
    auto endFirstRun = [&] {
        std::vector<DWORD> firstRuns = ChildProcesses(GetCurrentProcessId(), L"launcher.exe");
        ASSERT_EQ(firstRuns.size(), 1u);
        std::vector<DWORD> relaunches = ChildProcesses(firstRuns[0], L"launcher.exe");
        ASSERT_EQ(relaunches.size(), 1u);
        relaunch = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, relaunches[0]);
        ended = EndProcess(firstRuns[0], kEnded);
    };
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDYES, endFirstRun}});
    EXPECT_TRUE(prompt.Shown());
    EXPECT_TRUE(ended);
    ASSERT_NE(relaunch, nullptr);
    EXPECT_EQ(WaitForSingleObject(relaunch, 10000), WAIT_OBJECT_0);
    DWORD relaunchStatus = 0;
    EXPECT_TRUE(GetExitCodeProcess(relaunch, &relaunchStatus));
    EXPECT_EQ(relaunchStatus, 1u) << "not updated";
    CloseHandle(relaunch);
    EXPECT_TRUE(holder.Release());
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_THAT(Records(), IsEmpty());
    Tree after = ReadTree(scratch.Path());
    EXPECT_EQ(after.erase("temp\\ORVEX-launcher.log"), 1u);
    EXPECT_EQ(after, before) << "nothing copied or removed";
    std::vector<std::string> log = Log();
    EXPECT_EQ(Count(log, "the waiting run has ended: nothing more is done"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "try again? Yes"), 1);
    EXPECT_EQ(Count(log, "attempt 2"), 0);
    EXPECT_EQ(Count(log, "relaunch ended: "), 0) << "the first run did not live to read it";
}
}  // namespace
}  // namespace e2e
