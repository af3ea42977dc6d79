// An attempt is all or nothing, end to end: each case checks the whole installation against
// the old and the new version, byte for byte. A run that is killed, refused or given up leaves
// the old version (and, after a kill, files of our own that the next run removes); a run that
// succeeds leaves the new one and nothing of ours.
#include <algorithm>

#include "Kill.h"
#include "Launcher.h"
#include "RunLog.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kOwnPrefix[] = "+orvex";

// Whether the last part of a tree's relative path is one of our own names.
bool IsOwn(const std::string& rel) {
    size_t n = rel.find_last_of('\\');
    return rel.compare(n == std::string::npos ? 0 : n + 1, sizeof kOwnPrefix - 1, kOwnPrefix) == 0;
}

// The tree without our own files, and those files apart.
Tree WithoutOwn(const Tree& tree, Tree* pOwn = nullptr) {
    Tree out;
    for (const auto& [rel, content] : tree) (IsOwn(rel) && pOwn ? (*pOwn)[rel] : out[rel]) = content;
    return out;
}

// The size of the largest file of ours in a folder, or -1.
long long OwnFileSize(const std::string& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Wide(folder + "\\" + kOwnPrefix + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return -1;
    long long nLargest = -1;
    do {
        long long n = (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
        if (n > nLargest) nLargest = n;
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return nLargest;
}

// The file index of the file at path; 0 where it cannot be opened.
DWORD64 FileIndexOf(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD64 n = GetFileInformationByHandle(h, &info) ? (DWORD64)info.nFileIndexHigh << 32 | info.nFileIndexLow : 0;
    CloseHandle(h);
    return n;
}

// Whether the folder holds a file of ours that is a new file: one that is not a second name of
// a file there under its own name (the copy gives each old file one as it checks it).
bool NewOwnFileIn(const std::string& folder) {
    std::wstring base = Wide(folder + "\\");
    std::vector<DWORD64> plain, own;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((base + L"*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        bool bOwn = wcsncmp(data.cFileName, Wide(kOwnPrefix).c_str(), wcslen(Wide(kOwnPrefix).c_str())) == 0;
        (bOwn ? own : plain).push_back(FileIndexOf(base + data.cFileName));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    for (DWORD64 n : own)
        if (n && std::find(plain.begin(), plain.end(), n) == plain.end()) return true;
    return false;
}

class TransactionTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    std::string temp = scratch / "temp";
    Tree installTree{{"bin", kFolder},          {"bin\\orvex.exe", "not a program: the old bin\\orvex.exe"},
                     {"data", kFolder},         {"data\\core.dat", "old core"},
                     {"data\\keep.txt", "mine"}, {"readme.txt", "old readme"}};
    Tree stagingTree{{"bin", kFolder},         {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder},        {"data\\core.dat", "new core"},
                     {"data\\extra", kFolder}, {"data\\extra\\more.txt", "more"},
                     {"readme.txt", "new readme"}};

    void SetUp() override {
        MakeFolders(run);
        MakeFolders(temp);
        environment = {{"TMP", temp}, {"TEMP", temp}};
    }
    void Write() {
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        registry.SetInstallPath(install);
    }
    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    std::string MainProgram() const { return "\"" + install + "\\bin\\orvex.exe\""; }
    std::vector<std::string> Log() const { return ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines; }
    int CountLines(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Log()) n += line.find(text) != std::string::npos;
        return n;
    }
    // The whole new version, nothing of ours, the staging folder gone, the main program started.
    void ExpectUpdated(const Outcome& o) {
        EXPECT_EQ(ReadTree(install), Updated());
        EXPECT_FALSE(Exists(staging));
        EXPECT_EQ(o.processesStarted, 1u) << o;
        EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(), run, ""}));
    }
    // The whole old version, the staging folder whole, nothing started.
    void ExpectOld(const Outcome& o) {
        EXPECT_EQ(ReadTree(install), installTree) << "every old file byte for byte, no new one, nothing of ours";
        EXPECT_EQ(ReadTree(staging), stagingTree);
        EXPECT_EQ(o.processesStarted, 0u) << o;
        EXPECT_THAT(Records(), IsEmpty());
    }
};

// ---------------------------------------------------------------- a kill, then the same command

const unsigned long long kLargeBytes = 96ull * 1024 * 1024;

class KillTest : public TransactionTest, public ::testing::WithParamInterface<int> {};

// Killed while the large file's new copy is written (at a quarter, half, three quarters): the
// installation is the old version with a file of ours beside it; the same command then
// finishes the update and removes what the killed run left.
TEST_P(KillTest, AKillDuringALargeFileThenTheSameCommandFinishesTheUpdate) {
    const int nPercent = GetParam();
    installTree["data\\large.dat"] = std::string(1024 * 1024, 'o');
    stagingTree["data\\large.dat"] = std::string(kLargeBytes, 'n');
    Write();
    long long nKilledAt = -1, nSeen = -1;
    Watcher killer([&] {
        long long n = OwnFileSize(install + "\\data");
        if (n > nSeen) nSeen = n;
        if (n < (long long)(kLargeBytes * nPercent / 100)) return false;
        if (!KillLauncher()) return false;
        nKilledAt = n;
        return true;
    });
    Plan plan;
    plan.program = launcher;
    plan.commandLine = UpdateLine();
    plan.folder = run;
    plan.recordFile = records;
    plan.environment = environment;
    plan.boxes = {{kNotice, IDOK}};
    plan.runTimeoutMs = 60000;
    Outcome killed = RunProgram(plan);
    ASSERT_TRUE(killer.Stop()) << "the copy ended before it could be killed (" << nSeen << " bytes seen): " << killed;
    EXPECT_EQ(killed.exitCode, 99u) << killed;
    SCOPED_TRACE("killed with " + std::to_string(nKilledAt) + " bytes of the new file written");

    // The old version whole; beside it only new folders, and files of ours that hold a new
    // file whole or the start of the large one, or are an old file's second name.
    Tree own;
    Tree left = WithoutOwn(ReadTree(install), &own);
    Tree expected = installTree;
    for (const auto& [rel, content] : stagingTree)
        if (content == kFolder && left.count(rel)) expected[rel] = kFolder;
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(own.empty());
    for (const auto& [rel, content] : own) {
        bool bWhole = false;
        for (const auto& [staged, data] : stagingTree) bWhole = bWhole || (data != kFolder && data == content);
        for (const auto& [old, data] : installTree) bWhole = bWhole || (data != kFolder && data == content);
        EXPECT_TRUE(bWhole || content == std::string(content.size(), 'n')) << rel << ": " << content.size() << " bytes";
    }
    EXPECT_EQ(ReadTree(staging), stagingTree) << "the staging folder is whole";
    EXPECT_THAT(Records(), IsEmpty());

    ExpectUpdated(RunLauncher(UpdateLine(), run, {{kNotice, IDOK}}));
}
INSTANTIATE_TEST_SUITE_P(Points, KillTest, ::testing::Values(25, 50, 75));

// ---------------------------------------------------------------- the journal

// Killed while its journal is in the installation (among the renames): every installation name
// is there, old or new; with the staging folder then removed, the next run reads the journal
// before it finds the staging folder missing, and finishes the commit from the installation alone.
TEST_F(TransactionTest, TheJournalIsReadAfterAKillWhenTheStagingFolderHasBeenRemoved) {
    exitCode = 1;  // not updated: the staging folder is missing, and the user answered No
    // Enough files that the renames take a while.
    for (int i = 0; i < 400; i++) {
        std::string rel = "data\\many\\f" + std::to_string(i);
        installTree[rel] = "old " + std::to_string(i);
        stagingTree[rel] = "new " + std::to_string(i);
    }
    installTree["data\\many"] = kFolder;
    stagingTree["data\\many"] = kFolder;
    Write();
    std::string journal = install + "\\+orvexjournal";
    Watcher killer([&] {
        if (!Exists(journal)) return false;
        if (!KillLauncher()) return false;
        return true;
    });
    Plan plan;
    plan.program = launcher;
    plan.commandLine = UpdateLine();
    plan.folder = run;
    plan.recordFile = records;
    plan.environment = environment;
    plan.boxes = {{kNotice, IDOK}};
    plan.runTimeoutMs = 60000;
    Outcome killed = RunProgram(plan);
    ASSERT_TRUE(killer.Stop()) << "the journal was never seen: " << killed;
    EXPECT_EQ(killed.exitCode, 99u) << killed;
    ASSERT_TRUE(Exists(journal)) << "the kill came after the commit";

    // Every name that the installation had is there, with its old or its new contents.
    Tree left = WithoutOwn(ReadTree(install));
    int nNew = 0;
    for (const auto& [rel, content] : installTree) {
        ASSERT_TRUE(left.count(rel)) << rel << " is missing";
        EXPECT_TRUE(left[rel] == content || left[rel] == Updated()[rel]) << rel;
        nNew += content != kFolder && left[rel] != content;
    }
    SCOPED_TRACE("killed with " + std::to_string(nNew) + " files in");

    DeleteTree(staging);
    ASSERT_FALSE(Exists(staging));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {MissingStagingBox(staging, install), IDNO}});
    EXPECT_EQ(o.processesStarted, 0u) << o;
    Tree own;
    EXPECT_EQ(WithoutOwn(ReadTree(install), &own), Updated());
    EXPECT_THAT(own, IsEmpty()) << "the journal and the old files' copies go once the commit is whole";
    EXPECT_EQ(CountLines("journal: finishing a cut-off update from the installation: " + journal), 1)
        << ::testing::PrintToString(Log());
}

// A journal cut short (its write was cut off, so its attempt changed no name) is logged and
// changes nothing: the update goes ahead, and the file of ours that the journal may have named
// is kept for a later run.
TEST_F(TransactionTest, AJournalCutShortIsLoggedAndChangesNothing) {
    Write();
    std::string journal = install + "\\+orvexjournal";
    WriteTree(install, {{"+orvexjournal", "ORVEX update journal 1\nR 3 4 5 data\\core.dat\n"}, {"data\\+orvex3", "new core"}});
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    EXPECT_EQ(o.processesStarted, 1u) << o;
    Tree own;
    EXPECT_EQ(WithoutOwn(ReadTree(install), &own), Updated());
    EXPECT_EQ(own, (Tree{{"data\\+orvex3", "new core"}})) << "the cut-short journal is replaced by the run's own, which goes";
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(CountLines("journal: not whole, or not one of ours; nothing changed: " + journal), 1)
        << ::testing::PrintToString(Log());
}

// ---------------------------------------------------------------- a file in use

struct HeldCase {
    const char* name;
    const char* shares;  // what the holder lets others do
    bool replaced;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldTest : public TransactionTest, public ::testing::WithParamInterface<HeldCase> {};

// Another program holds data\core.dat open. Where it does not let others both write and delete,
// the attempt fails with 32 (the retry box and the elevation decision read that error), and No
// leaves the old version; where it does, the file is replaced under it.
TEST_P(HeldTest, AHeldFileThenNo) {
    exitCode = GetParam().replaced ? 0 : 1;  // No: not updated
    Write();
    std::string core = install + "\\data\\core.dat";
    Holder holder(BinExe("holder"), core, Sharing{GetParam().shares});
    ASSERT_TRUE(holder.Holding());
    if (GetParam().replaced) {
        Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
        ASSERT_TRUE(holder.Release());
        ExpectUpdated(o);
        return;
    }
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    ASSERT_TRUE(holder.Release());
    ExpectOld(o);
    EXPECT_EQ(CountLines("copy failed: " + staging + "\\data\\core.dat -> " + core + ": error 32: "), 1)
        << ::testing::PrintToString(Log());
    EXPECT_EQ(CountLines("copy failed: "), 1) << ::testing::PrintToString(Log());
}
INSTANTIATE_TEST_SUITE_P(Shares, HeldTest,
                         ::testing::Values(HeldCase{"none", "", false}, HeldCase{"read", "r", false},
                                           HeldCase{"read_write", "rw", false}, HeldCase{"read_delete", "rd", false},
                                           HeldCase{"read_write_delete", "rwd", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file in use is found before any new file is written, however large the update: no file of
// ours but the old files' second names ever appears in the installation, and the box comes
// at once.
TEST_F(TransactionTest, AFileInUseIsFoundBeforeAnyNewFileIsWritten) {
    exitCode = 1;  // not updated: the user answered No
    stagingTree["data\\large.dat"] = std::string(kLargeBytes, 'n');
    Write();
    std::string core = install + "\\data\\core.dat";
    Holder holder(BinExe("holder"), core);
    ASSERT_TRUE(holder.Holding());
    std::atomic<bool> seen{false};
    Watcher watcher([&] {
        for (const char* folder : {"", "\\data", "\\bin"})
            if (NewOwnFileIn(install + folder)) seen = true;
        return false;
    });
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    watcher.Stop();
    ASSERT_TRUE(holder.Release());
    EXPECT_FALSE(seen) << "a new file was written before the file in use was found";
    ExpectOld(o);
    EXPECT_EQ(CountLines("copy failed: " + staging + "\\data\\core.dat -> " + core + ": error 32: "), 1);
    EXPECT_EQ(CountLines("attempt 1: failed: 0 files written, none kept, 0 bytes in "), 1) << ::testing::PrintToString(Log());
}

// Two held files: the log names both, each with its error, and the old version stays.
TEST_F(TransactionTest, EveryHeldFileIsLogged) {
    exitCode = 1;  // not updated: the user answered No
    Write();
    Holder core(BinExe("holder"), install + "\\data\\core.dat");
    Holder readme(BinExe("holder"), install + "\\readme.txt");
    ASSERT_TRUE(core.Holding() && readme.Holding());
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    ASSERT_TRUE(core.Release() && readme.Release());
    ExpectOld(o);
    for (const char* rel : {"data\\core.dat", "readme.txt"})
        EXPECT_EQ(CountLines("copy failed: " + Join(staging, rel) + " -> " + Join(install, rel) + ": error 32: "), 1) << rel;
}

// ---------------------------------------------------------------- two names of one file

// Hard links: each name gets its own staged contents; a failed attempt leaves both on the one
// old file.
TEST_F(TransactionTest, AHardLinkedPairEachGetsItsOwnContents) {
    installTree["data\\twin.dat"] = installTree["data\\core.dat"];
    stagingTree["data\\twin.dat"] = "new twin";
    for (bool bFail : {true, false}) {
        SCOPED_TRACE(bFail ? "a held file, then No" : "success");
        DeleteTree(install);
        Write();
        DeleteTree(install + "\\data\\twin.dat");
        ASSERT_TRUE(CreateHardLinkW(Wide(install + "\\data\\twin.dat").c_str(), Wide(install + "\\data\\core.dat").c_str(), nullptr));
        exitCode = bFail ? 1 : 0;  // No: not updated
        if (!bFail) {
            ExpectUpdated(RunLauncher(UpdateLine(), run, {{kNotice, IDOK}}));
            continue;
        }
        Holder holder(BinExe("holder"), install + "\\readme.txt");
        ASSERT_TRUE(holder.Holding());
        Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
        ASSERT_TRUE(holder.Release());
        ExpectOld(o);
        HANDLE h = CreateFileW(Wide(install + "\\data\\core.dat").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        EXPECT_TRUE(GetFileInformationByHandle(h, &info));
        CloseHandle(h);
        EXPECT_EQ(info.nNumberOfLinks, 2u) << "still two names of one file";
    }
}

// ---------------------------------------------------------------- the launcher's own exe

// The README's layout: C:\ORVEX\launcher.exe -install C:\ORVEX\update, with an update that
// carries launcher.exe. The running image is renamed aside and replaced; its aside copy is
// all that may stay, and the next run removes it.
TEST_F(TransactionTest, TheLauncherUpdatesItsOwnExeStartedFromTheInstallation) {
    std::string own = install + "\\launcher.exe";
    std::string inner = install + "\\update";
    std::string oldExe = FileContent(launcher);
    std::string newExe = oldExe + std::string("\0the next build", 15);
    installTree["launcher.exe"] = oldExe;
    stagingTree["launcher.exe"] = newExe;
    WriteTree(install, installTree);
    WriteTree(inner, stagingTree);
    registry.SetInstallPath(install);

    Outcome o = RunLauncher("\"" + own + "\" -install \"" + inner + "\"", run, {{kNotice, IDOK}}, own);

    Tree own1;
    EXPECT_TRUE(WithoutOwn(ReadTree(install), &own1) == Updated()) << "the new version, the new launcher.exe in it";
    EXPECT_EQ(o.processesStarted, 1u) << o;
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(), run, ""}));
    EXPECT_LE(own1.size(), 1u);
    for (const auto& [rel, content] : own1) {
        EXPECT_EQ(rel.find('\\'), std::string::npos) << rel << ": beside launcher.exe";
        EXPECT_EQ(content, oldExe) << rel << ": the old image, aside";
    }
    // The aside copy that stays is logged as such (Wine, like Windows, keeps a running image;
    // a run with the user's limited token leaves it to a later update), and nothing failed.
    EXPECT_EQ(CountLines("still running: " + install + "\\" + kOwnPrefix), (int)own1.size())
        << ::testing::PrintToString(Log());
    EXPECT_EQ(CountLines("copy failed"), 0) << ::testing::PrintToString(Log());

    // The next update, by the new launcher, removes what the last one could not.
    Tree expected = Updated();
    expected["readme.txt"] = "newer readme";
    WriteTree(inner, {{"readme.txt", "newer readme"}});
    Outcome next = RunLauncher("\"" + own + "\" -install \"" + inner + "\"", run, {{kNotice, IDOK}}, own);
    EXPECT_TRUE(ReadTree(install) == expected) << "the newer readme, and nothing of ours";
    EXPECT_EQ(next.processesStarted, 1u) << next;
}

// The running image's aside copy: an elevated run (the relaunch of a waiting run of the same
// file) on a local volume marks it for the next restart; a run with a limited token, which may
// not, logs that a later update removes it.
TEST_F(TransactionTest, TheOwnExesAsideCopyIsMarkedForTheRestartOnlyByAnElevatedRun) {
    std::string own = install + "\\launcher.exe";
    std::string inner = install + "\\update";
    std::string oldExe = FileContent(launcher);
    installTree["launcher.exe"] = oldExe;
    stagingTree["launcher.exe"] = oldExe + std::string("\0the next build", 15);
    registry.SetInstallPath(install);
    for (bool bLimited : {false, true}) {
        SCOPED_TRACE(bLimited ? "a limited token" : "elevated");
        DeleteTree(install);
        DeleteTree(Join(temp, "ORVEX-launcher.log"));
        WriteTree(install, installTree);
        WriteTree(inner, stagingTree);
        limitedToken = bLimited;
        WaitingRun waiting(own, scratch / "waiting");
        parent = bLimited ? nullptr : waiting.Process();
        std::vector<Expected> boxes;
        if (bLimited) boxes.push_back({kNotice, IDOK});  // a relaunch shows no notice

        RunLauncher("\"" + own + "\" -install \"" + inner + "\"", run, boxes, own);
        parent = nullptr;
        waiting.End();

        Tree own1;
        EXPECT_TRUE(WithoutOwn(ReadTree(install), &own1) == Updated());
        int nMarked = CountLines("removed at the next restart: " + install + "\\" + kOwnPrefix);
        int nLater = CountLines("still running: " + install + "\\" + kOwnPrefix);
        EXPECT_EQ(nMarked + nLater, (int)own1.size()) << ::testing::PrintToString(Log());
        EXPECT_EQ(nMarked, bLimited ? 0 : (int)own1.size()) << ::testing::PrintToString(Log());
        EXPECT_EQ(CountLines("remove failed"), 0) << ::testing::PrintToString(Log());
    }
}

// Any other running image stays a file in use: bin\orvex.exe running fails the attempt with 32.
TEST_F(TransactionTest, AnotherRunningProgramIsNotReplacedUnderIt) {
    exitCode = 1;  // not updated: the user answered No
    installTree["bin\\orvex.exe"] = FileContent(BinExe("holder"));
    Write();
    std::string running = install + "\\bin\\orvex.exe";
    // The old main program itself runs: it holds a file of its own until told to let go.
    Holder holder(running, scratch / "held by the main program");
    ASSERT_TRUE(holder.Holding());
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    ASSERT_TRUE(holder.Release());
    ExpectOld(o);
    EXPECT_EQ(CountLines("copy failed: " + staging + "\\bin\\orvex.exe -> " + running + ": error 32: "), 1)
        << ::testing::PrintToString(Log());
}
}  // namespace
}  // namespace e2e
