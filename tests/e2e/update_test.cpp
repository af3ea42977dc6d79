// Update mode end to end: the notice, the installation from the registry, the staging tree
// laid over it with "Try again?" while a file is locked, then the staging folder removed and
// bin\orvex.exe (a recorder) started.
#include <thread>

#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kOldProgram = "not a program: the old bin\\orvex.exe";

class UpdateTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string install = scratch / "install";
    std::string staging = scratch / "staging";
    // bin\orvex.exe of the installation only runs once the staged one has replaced it.
    Tree installTree{{"bin", kFolder},          {"bin\\orvex.exe", kOldProgram}, {"data", kFolder},
                     {"data\\core.dat", "old"}, {"data\\keep.txt", "mine"},      {"readme.txt", "old readme"}};
    Tree stagingTree{{"bin", kFolder},           {"bin\\orvex.exe", FileContent(recorder)},
                     {"data", kFolder},          {"data\\core.dat", "new"},
                     {"data\\extra", kFolder},   {"data\\extra\\more.txt", "more"},
                     {"readme.txt", "new readme"}};

    void SetUp() override {
        MakeFolders(run);
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
    }

    // installTree with stagingTree laid over it.
    Tree Updated() const { return Overlaid(installTree, stagingTree); }
    std::string UpdateLine() const { return "\"" + launcher + "\" -install \"" + staging + "\""; }
    // The command line that the launcher gives the main program of an installation stored as path.
    static std::string MainProgram(const std::string& path) { return "\"" + path + "\\bin\\orvex.exe\""; }

    void ExpectUntouched() {
        EXPECT_EQ(ReadTree(install), installTree);
        EXPECT_EQ(ReadTree(staging), stagingTree);
        EXPECT_THAT(Records(), IsEmpty());
    }
    void ExpectUpdatedAndStarted(const Outcome& o, const std::string& stored) {
        EXPECT_EQ(ReadTree(install), Updated());
        EXPECT_FALSE(Exists(staging));
        EXPECT_EQ(o.processesStarted, 1u);
        EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(stored), run, ""}));
    }
};

// A path of exactly `length` characters that names `folder` (under the scratch folder):
// ".\" and "x\..\" steps in front of its last part, so that the folder itself stays short.
std::string PathOfLength(const std::string& folder, size_t length) {
    size_t cut = folder.find_last_of('\\');
    std::string head = folder.substr(0, cut + 1), tail = folder.substr(cut + 1);
    if (length < folder.size() + 5 && length != folder.size()) return {};
    size_t pad = length - folder.size();
    std::string steps;
    if (pad % 2) {
        steps = "x\\..\\";
        pad -= 5;
    }
    for (; pad; pad -= 2) steps += ".\\";
    return head + steps + tail;
}

// The installation cannot be found: the notice alone, and nothing is changed or started.
struct NotFoundCase {
    const char* name;
    bool key;
    DWORD type;
    // The value's bytes, from the installation folder; empty optional for no value.
    std::function<std::string(const std::string& install)> bytes;
};
void PrintTo(const NotFoundCase& c, std::ostream* os) { *os << c.name; }

class UpdateNotFoundTest : public UpdateTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(UpdateNotFoundTest, ShowsTheNoticeAloneAndChangesNothing) {
    exitCode = 2;  // no installation folder
    const NotFoundCase& c = GetParam();
    if (c.key) registry.MakeInstallKey();
    if (c.bytes) registry.SetInstallPathData(c.type, c.bytes(install));

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(o.processesStarted, 0u);
    ExpectUntouched();
}

// The 259 characters in front of an oversized value name the real installation, so that a
// value cut short instead of refused would be seen updating it.
std::string Long(const std::string& install, const std::string& more) { return PathOfLength(install, 259) + more; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateNotFoundTest,
    ::testing::Values(
        NotFoundCase{"NoKey", false, REG_SZ, nullptr},  //
        NotFoundCase{"NoValue", true, REG_SZ, nullptr},
        NotFoundCase{"EmptyString", true, REG_SZ, [](const std::string&) { return std::string(1, '\0'); }},
        NotFoundCase{"ZeroLength", true, REG_SZ, [](const std::string&) { return std::string(); }},
        NotFoundCase{"ZeroFirst", true, REG_SZ,
                     [](const std::string& i) { return std::string(1, '\0') + i + std::string(1, '\0'); }},
        NotFoundCase{"Bytes260NoTerminator", true, REG_SZ, [](const std::string& i) { return Long(i, "x"); }},
        NotFoundCase{"Bytes261", true, REG_SZ,
                     [](const std::string& i) { return Long(i, "x") + std::string(1, '\0'); }},
        NotFoundCase{"Bytes600", true, REG_SZ,
                     [](const std::string& i) { return Long(i, std::string(340, 'x')) + std::string(1, '\0'); }},
        NotFoundCase{"ExpandSz261", true, REG_EXPAND_SZ,
                     [](const std::string& i) { return Long(i, "x") + std::string(1, '\0'); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The installation is found from the value's bytes, taken up to their first zero byte and
// never changed: the copy goes into that folder and the main program is started from it.
struct FoundCase {
    const char* name;
    DWORD type;
    std::function<std::string(const std::string& install)> stored;  // the folder as stored
    bool terminator;
};
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

class UpdateFoundTest : public UpdateTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(UpdateFoundTest, UpdatesAndStartsTheMainProgram) {
    const FoundCase& c = GetParam();
    std::string stored = c.stored(install);
    ASSERT_FALSE(stored.empty());
    registry.SetInstallPathData(c.type, c.terminator ? stored + std::string(1, '\0') : stored);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdatedAndStarted(o, stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFoundTest,
    ::testing::Values(
        FoundCase{"Plain", REG_SZ, [](const std::string& i) { return i; }, true},
        FoundCase{"NoTerminator", REG_SZ, [](const std::string& i) { return i; }, false},
        FoundCase{"ExpandSzWithoutReferences", REG_EXPAND_SZ, [](const std::string& i) { return i; }, true},
        FoundCase{"TrailingBackslash", REG_SZ, [](const std::string& i) { return i + "\\"; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes after the first zero byte are not part of the folder.
TEST_F(UpdateTest, ValueEndsAtItsFirstZeroByte) {
    registry.SetInstallPathData(REG_SZ, install + std::string(1, '\0') + "\\elsewhere" + std::string(1, '\0'));
    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    ExpectUpdatedAndStarted(o, install);
}

// The longest folders that the value can hold: 258 and 259 characters (259 and 260 bytes).
// The main program's command line is 16 characters longer, beyond 259, and is passed on
// whole. The staging folder is empty here: below such a folder every path is longer than the
// system's ANSI file operations take (see FilesBelowALongInstallationFolderAreUpdated).
struct LongCase {
    const char* name;
    size_t length;
    bool terminator;
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class UpdateLongPathTest : public UpdateTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(UpdateLongPathTest, StartsTheMainProgramOnALongCommandLine) {
    const LongCase& c = GetParam();
    installTree["bin\\orvex.exe"] = FileContent(recorder);
    WriteTree(install, installTree);
    stagingTree = {};
    DeleteTree(staging);
    MakeFolders(staging);
    std::string stored = PathOfLength(install, c.length);
    ASSERT_EQ(stored.size(), c.length);
    registry.SetInstallPathData(REG_SZ, c.terminator ? stored + std::string(1, '\0') : stored);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    ASSERT_THAT(Records(), ElementsAre(Record{MainProgram(stored), run, ""}));
    EXPECT_EQ(Records()[0].cmd.size(), c.length + 16);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateLongPathTest,
                         ::testing::Values(LongCase{"Chars258", 258, true}, LongCase{"Chars259", 259, true},
                                           LongCase{"Chars259NoTerminator", 259, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Below a folder of 259 characters new folders are made and files copied: the walk's file
// calls take paths of any length.
TEST_F(UpdateTest, FilesBelowALongInstallationFolderAreUpdated) {
    std::string stored = PathOfLength(install, 259);
    registry.SetInstallPath(stored);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdatedAndStarted(o, stored);
}

// REG_EXPAND_SZ is expanded as installers mean it: the update lands in the folder that the
// references name, and a folder named after the unexpanded text stays as it was.
TEST_F(UpdateTest, ExpandSzReferencesAreExpanded) {
    ASSERT_EQ(install.substr(0, 3), "C:\\") << "the scratch folder is on the system drive";
    std::string literal = scratch / "%ORVEX_E2E_DIR%";
    WriteTree(literal, installTree);
    const std::string kValues[] = {"%SystemDrive%" + install.substr(2), literal};
    for (const std::string& value : kValues) {
        SCOPED_TRACE(value);
        WriteTree(install, installTree);
        WriteTree(staging, stagingTree);
        DeleteTree(records);
        environment = {{"ORVEX_E2E_DIR", "install"}};
        registry.SetInstallPathData(REG_EXPAND_SZ, value + std::string(1, '\0'));

        Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

        ExpectUpdatedAndStarted(o, install);
        EXPECT_EQ(ReadTree(literal), installTree);
    }
}

// A relative value is a broken value, not a folder below wherever the launcher was started:
// the notice alone, and nothing is made, copied, removed or started.
TEST_F(UpdateTest, RelativeValueDoesNothingAfterTheNotice) {
    exitCode = 2;  // no installation folder
    for (const std::string& value : {std::string("relative-inst"), std::string("..\\install"), std::string("\\install"),
                                     std::string("C:install")}) {
        SCOPED_TRACE(value);
        registry.SetInstallPath(value);
        Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
        EXPECT_EQ(o.processesStarted, 0u);
        EXPECT_EQ(ReadTree(run), Tree{});
        EXPECT_EQ(ReadTree(scratch.Path()).count("relative-inst"), 0u);
        ExpectUntouched();
    }
}

// The main program is that folder's bin\orvex.exe, never a path cut at a blank.
TEST_F(UpdateTest, BlanksInTheInstallationPath) {
    std::string blanks = scratch / "Program Files\\ORVEX 2 beta";
    WriteTree(blanks, installTree);
    for (const char* decoy : {"Program.exe", "Program Files\\ORVEX.exe", "Program Files\\ORVEX 2.exe"})
        CopyFileTo(BinExe("decoy"), scratch / decoy);
    registry.SetInstallPath(blanks);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(blanks), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(blanks), run, ""}));
}

TEST_F(UpdateTest, MissingInstallationFolderIsCreatedWhenItsParentExists) {
    std::string fresh = scratch / "new install";
    installTree = {};
    registry.SetInstallPath(fresh);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(fresh), stagingTree);
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(fresh), run, ""}));
}

// Neither folder changes while the copy fails: Yes tries again, No ends the run.
TEST_F(UpdateTest, MissingStagingFolderAsksUntilNo) {
    exitCode = 1;  // not updated: the user answered No
    registry.SetInstallPath(install);
    std::string missing = scratch / "no such staging";
    Box failure = MissingStagingBox(missing, install);

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + missing + "\"", run,
                            {{kNotice, IDOK}, {failure, IDYES}, {failure, IDYES}, {failure, IDNO}});

    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_FALSE(Exists(missing));
    ExpectUntouched();
}

// The box names the staging folder as given on the command line and the installation as stored.
TEST_F(UpdateTest, FailureBoxNamesBothFoldersAsGiven) {
    exitCode = 1;  // not updated: the user answered No
    std::string stored = install + "\\";
    registry.SetInstallPath(stored);
    std::string missing = scratch / "gone\\";

    RunLauncher("prog -install \"" + missing + "\"", run,
                {{kNotice, IDOK}, {MissingStagingBox(missing, stored), IDNO}});

    ExpectUntouched();
}

TEST_F(UpdateTest, InstallationWithoutAParentCannotBeMade) {
    exitCode = 1;  // not updated: the user answered No
    std::string orphan = scratch / "no parent\\install";
    registry.SetInstallPath(orphan);

    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, orphan), IDNO}});

    EXPECT_FALSE(Exists(scratch / "no parent"));
    ExpectUntouched();
}

// An empty staged folder where the installation holds a file of that name: the folder cannot
// be made, so the attempt fails though nothing below it needed copying, the installation
// stays as it was, and the staging folder stays for the next try.
TEST_F(UpdateTest, EmptyStagedFolderOverAFileFailsTheAttempt) {
    exitCode = 1;  // not updated: the user answered No
    stagingTree["plugins"] = kFolder;
    installTree["plugins"] = "a file where a folder is staged";
    WriteTree(staging, stagingTree);
    WriteTree(install, installTree);
    registry.SetInstallPath(install);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

// A chain of one-letter folders staged 1,000 levels deep, with a file at the bottom, beyond
// the 922 levels at which a walk that recursed ran out of the exe's stack. Deeper is possible
// (to about 2,000 levels, where a Linux path reaches 4,096 bytes), but Wine's lookup of a
// path grows with the cube of the depth here, and 2,000 levels take minutes. This depth
// took 40 to 82 s, by the machine's load: the case has a budget of its own, 540 s for the
// run within ctest's 600 s (tests/e2e/CMakeLists.txt), so that load alone never fails it.
const int kDeepLevels = 1000;

// Waits until the path exists (or is gone): a Linux program cannot be waited for.
bool Becomes(bool bExists, const std::string& path) {
    for (int i = 0; i < 1500 && Exists(path) != bExists; i++) Sleep(10);
    return Exists(path) == bExists;
}

TEST_F(UpdateTest, DeepStagingTreeIsCopiedAndRemoved) {
    std::string chain = "d", unixChain = "d";
    for (int i = 1; i < kDeepLevels; i++) {
        chain += "\\d";
        unixChain += "/d";
    }
    // Made from the Linux side, where making it costs nothing.
    RunLinux("Z:\\bin\\mkdir", "mkdir -p \"" + UnixPath(staging) + "/" + unixChain + "\"");
    ASSERT_TRUE(Becomes(true, Join(staging, chain)));
    PutFile(Join(staging, chain + "\\f"), "at the bottom");
    registry.SetInstallPath(install);
    runTimeoutMs = 540000;
    longUpdate = true;

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(FileContent(Join(install, chain + "\\f")), "at the bottom");
    int nFolders = 0;
    for (std::string path = Join(install, "d"); IsFolder(path); path += "\\d") nFolders++;
    EXPECT_EQ(nFolders, kDeepLevels);
    // The rest of the installation, once the chain is gone.
    RunLinux("Z:\\bin\\rm", "rm -rf \"" + UnixPath(install) + "/d\"");
    ASSERT_TRUE(Becomes(false, Join(install, "d")));
    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), run, ""}));
}

// The staging folder must never be copied into itself, nor removed after a copy onto itself.
struct OverlapCase {
    const char* name;
    std::string installBelowStaging;  // "" for the staging folder itself
};
void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class UpdateOverlapTest : public UpdateTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(UpdateOverlapTest, IsRefusedAndNothingIsLost) {
    exitCode = 1;  // not updated: the user answered No
    std::string stored = Join(staging, GetParam().installBelowStaging);
    if (GetParam().installBelowStaging.empty()) stored = staging;
    registry.SetInstallPath(stored);

    RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, stored), IDNO}});

    ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateOverlapTest,
                         ::testing::Values(OverlapCase{"SameFolder", ""}, OverlapCase{"InsideStaging", "data"},
                                           OverlapCase{"NewFolderInsideStaging", "sub\\install"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The usual layout: the update is staged inside the installation.
TEST_F(UpdateTest, StagingFolderInsideTheInstallation) {
    std::string inner = install + "\\update";
    WriteTree(inner, stagingTree);
    DeleteTree(staging);
    registry.SetInstallPath(install);

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + inner + "\"", run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), run, ""}));
}

// A relative staging folder is taken from the launcher's current folder.
TEST_F(UpdateTest, RelativeStagingFolder) {
    registry.SetInstallPath(install);
    Outcome o = RunLauncher("prog -install \"staging\"", scratch.Path(), {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), scratch.Path(), ""}));
}

TEST_F(UpdateTest, NoMainProgramEndsQuietly) {
    installTree.erase("bin\\orvex.exe");
    stagingTree.erase("bin\\orvex.exe");
    WriteTree(install, {});
    DeleteTree(install + "\\bin\\orvex.exe");
    DeleteTree(staging + "\\bin\\orvex.exe");
    registry.SetInstallPath(install);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

// Links in the staging folder that lead out of both trees: what they lead to is never touched.
class UpdateLinkTest : public UpdateTest {
protected:
    std::string outside = scratch / "outside";
    Tree outsideTree{{"canary.txt", "keep me"}, {"dir", kFolder}, {"dir\\canary.dat", "keep me too"}};
    void SetUp() override {
        UpdateTest::SetUp();
        WriteTree(outside, outsideTree);
        registry.SetInstallPath(install);
    }
};

// Wine lists a link to a file as a plain file: it is copied by its contents. The staging
// folder is removed as far as that is safe, so the link goes as a link or stays; the file
// that it leads to stays either way, and the main program is started.
TEST_F(UpdateLinkTest, FileLinkLeavesItsTargetAlone) {
    std::string link = staging + "\\data\\linked.txt";
    ASSERT_TRUE(MakeSymlink(outside + "\\canary.txt", link));

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(outside), outsideTree) << "a file outside both trees was touched";
    Tree updated = Updated();
    updated["data\\linked.txt"] = "keep me";
    EXPECT_EQ(ReadTree(install), updated);
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), run, ""}));
    if (Exists(staging)) {
        EXPECT_EQ(ReadTree(staging), (Tree{{"data", kFolder}, {"data\\linked.txt", "keep me"}}));
    }
}

// A linked folder is not walked into and fails the copy; the folder it leads to stays whole.
TEST_F(UpdateLinkTest, FolderLinkFailsTheCopyAndLeavesItsTargetAlone) {
    exitCode = 1;  // not updated: the user answered No
    ASSERT_TRUE(MakeSymlink(outside + "\\dir", staging + "\\data\\linked"));
    Tree staged = ReadTree(staging);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});

    EXPECT_EQ(ReadTree(outside), outsideTree) << "a file outside both trees was touched";
    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(staging), staged);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

// An ORVEX program holds a file of the installation open: the attempt changes nothing.
class UpdateLockedTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        registry.SetInstallPath(install);
    }
};

TEST_F(UpdateLockedTest, YesAfterTheFileIsFreedFinishesTheUpdate) {
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());
    auto whileAsked = [&] {
        EXPECT_EQ(ReadTree(staging), stagingTree);
        EXPECT_THAT(Records(), IsEmpty());
        EXPECT_TRUE(holder.Release());
        EXPECT_EQ(ReadTree(install), installTree);
    };

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDYES, whileAsked}});

    ExpectUpdatedAndStarted(o, install);
}

TEST_F(UpdateLockedTest, YesWhileStillHeldAsksAgain) {
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());
    Box failure = CopyFailureBox(staging, install);

    Outcome o = RunLauncher(UpdateLine(), run,
                            {{kNotice, IDOK}, {failure, IDYES}, {failure, IDYES, [&] { EXPECT_TRUE(holder.Release()); }}});

    ExpectUpdatedAndStarted(o, install);
}

TEST_F(UpdateLockedTest, NoAfterALockedFileLeavesTheInstallationAsItWas) {
    exitCode = 1;  // not updated: the user answered No
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDNO}});
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(ReadTree(install), installTree) << "every old file byte for byte, no new one, nothing of ours";
    EXPECT_EQ(ReadTree(staging), stagingTree);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

// A staged file that others may read but not delete: the copy succeeds, the removal cannot
// finish, and that goes unreported; everything else of the staging folder goes.
TEST_F(UpdateLockedTest, StagingFolderThatCannotBeRemovedWhollyIsNotReported) {
    Holder holder(BinExe("holder"), staging + "\\data\\core.dat", true);
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_EQ(ReadTree(staging), (Tree{{"data", kFolder}, {"data\\core.dat", "new"}}));
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), run, ""}));
}

// Lets go of a holder's file 300 ms after Start, as an antivirus's scan ends, on a thread of its own.
class ReleaseSoon {
public:
    explicit ReleaseSoon(Holder& holder) : m_holder(holder) {}
    ~ReleaseSoon() { Join(); }
    void Start() {
        m_thread = std::thread([this] {
            Sleep(300);
            m_released = m_holder.Release();
        });
    }
    bool Join() {
        if (m_thread.joinable()) m_thread.join();
        return m_released;
    }

private:
    Holder& m_holder;
    std::thread m_thread;
    bool m_released = false;
};

// A staged file held for a moment, as an antivirus scans what was just downloaded, is waited
// for: no box, the update completes. The hold ends 300 ms after the notice's OK, within the
// second that the copy, and then the removal, waits for each entry; the attempt may then run
// long enough for the progress window.
TEST_F(UpdateLockedTest, AStagedFileHeldForAMomentIsWaitedFor) {
    longUpdate = true;
    Holder holder(BinExe("holder"), staging + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());
    ReleaseSoon release(holder);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK, [&] { release.Start(); }}});

    EXPECT_TRUE(release.Join());
    ExpectUpdatedAndStarted(o, install);
}

// Read but not deleted for a moment: the removal waits for it.
TEST_F(UpdateLockedTest, AStagedFileHeldForAMomentIsRemovedAllTheSame) {
    longUpdate = true;
    Holder holder(BinExe("holder"), staging + "\\data\\core.dat", true);
    ASSERT_TRUE(holder.Holding());
    ReleaseSoon release(holder);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK, [&] { release.Start(); }}});

    EXPECT_TRUE(release.Join());
    ExpectUpdatedAndStarted(o, install);
}

// ---------------------------------------------------------------- one folder under any spelling

// The staging folder as a user or an updater may spell it: the update and the removal know it
// by what it is, and every staged file arrives and goes.
class UpdateSpellingTest : public UpdateTest {
protected:
    void SetUp() override {
        staging = scratch / "staging folder long";
        UpdateTest::SetUp();
        registry.SetInstallPath(install);
    }
    std::string LineFor(const std::string& given) const { return "\"" + launcher + "\" -install \"" + given + "\""; }
};

TEST_F(UpdateSpellingTest, StagingFolderInItsShortFormIsUpdatedAndRemoved) {
    std::string given = ShortPath(staging);
    ASSERT_FALSE(given.empty());
    ASSERT_NE(given, staging);

    Outcome o = RunLauncher(LineFor(given), run, {{kNotice, IDOK}});

    ExpectUpdatedAndStarted(o, install);
    EXPECT_FALSE(Exists(given));
}

TEST_F(UpdateSpellingTest, StagingFolderBelowALinkedParentIsUpdatedAndRemoved) {
    std::string real = scratch / "real";
    WriteTree(real + "\\staging folder long", stagingTree);
    DeleteTree(staging);
    ASSERT_TRUE(MakeSymlink(real, scratch / "via"));
    std::string given = scratch / "via\\staging folder long";

    Outcome o = RunLauncher(LineFor(given), run, {{kNotice, IDOK}});

    EXPECT_EQ(ReadTree(install), Updated());
    EXPECT_EQ(ReadTree(real), Tree{});
    EXPECT_EQ(ReadTree(scratch / "via"), Tree{});
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{MainProgram(install), run, ""}));
}

// The installation inside the staging folder, which is given in another spelling: the copy is
// refused at once, so nothing is copied into the staging folder, and nothing is lost.
TEST_F(UpdateSpellingTest, InstallationInsideAStagingFolderOfAnotherSpellingIsRefused) {
    exitCode = 1;  // not updated: the user answered No
    std::string inner = staging + "\\inst";
    Tree staged = stagingTree;
    for (const auto& [k, v] : installTree) staged["inst\\" + k] = v;
    staged["inst"] = kFolder;
    WriteTree(staging, staged);
    registry.SetInstallPath(inner);
    for (const std::string& given : {ShortPath(staging), "\\\\.\\" + staging, ShortPath(staging) + "\\"}) {
        SCOPED_TRACE(given);
        ASSERT_FALSE(given.empty());
        Outcome o = RunLauncher(LineFor(given), run, {{kNotice, IDOK}, {CopyFailureBox(given, inner), IDNO}});
        EXPECT_EQ(ReadTree(staging), staged);
        EXPECT_EQ(o.processesStarted, 0u);
        EXPECT_THAT(Records(), IsEmpty());
    }
}

// The usual layout, inst\update, with an update that holds a folder update\: its target is the
// staging folder itself. Nothing staged is written over; the attempt fails, changes nothing
// and asks.
TEST_F(UpdateTest, StagingFolderInsideTheInstallationIsNeverWrittenOver) {
    exitCode = 1;  // not updated: the user answered No
    std::string inner = install + "\\update";
    Tree staged = stagingTree;
    staged["update"] = kFolder;
    staged["update\\x.txt"] = "staged x";
    staged["update\\readme.txt"] = "staged nested readme";
    WriteTree(inner, staged);
    DeleteTree(staging);
    registry.SetInstallPath(install);

    Outcome o = RunLauncher("\"" + launcher + "\" -install \"" + inner + "\"", run,
                            {{kNotice, IDOK}, {CopyFailureBox(inner, install), IDNO}});

    EXPECT_EQ(ReadTree(inner), staged);
    Tree expected = installTree;
    expected["update"] = kFolder;
    for (const auto& [k, v] : staged) expected["update\\" + k] = v;
    EXPECT_EQ(ReadTree(install), expected);
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

// Names are passed as they are: "lib.dat." and "lib.dat" are two files, and both arrive.
TEST_F(UpdateTest, NameEndingInADotArrivesBesideTheNameWithout) {
    stagingTree["data\\lib.dat"] = "plain";
    stagingTree["data\\lib.dat."] = "dotted";
    stagingTree["data\\name "] = "blank";
    WriteTree(staging, stagingTree);
    ASSERT_EQ(ReadTree(staging), stagingTree);
    registry.SetInstallPath(install);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdatedAndStarted(o, install);
}

// ---------------------------------------------------------------- names in any script, at any depth

// A file 328 characters below the installation folder, in a script beyond the code page.
std::string DeepFile() {
    std::string path;
    for (int i = 0; i < 40; i++) path += "уровень\\";
    return path + "файл.txt";
}

// Folders of these names, and these entries staged beside the usual ones.
struct AnyNameCase {
    const char* name;
    std::string install;
    std::string staging;
    Tree staged;
};
void PrintTo(const AnyNameCase& c, std::ostream* os) { *os << c.name; }

class UpdateAnyNameTest : public UpdateTest, public ::testing::WithParamInterface<AnyNameCase> {
protected:
    UpdateAnyNameTest() {
        install = scratch / GetParam().install;
        staging = scratch / GetParam().staging;
        for (const auto& [k, v] : GetParam().staged) {
            stagingTree[k] = v;
            for (size_t cut = k.find('\\'); cut != std::string::npos; cut = k.find('\\', cut + 1))
                stagingTree[k.substr(0, cut)] = kFolder;
        }
    }
};

TEST_P(UpdateAnyNameTest, LaysTheTreeOverAndStartsTheMainProgram) {
    registry.SetInstallPath(install);

    Outcome o = RunLauncher(UpdateLine(), run, {{kNotice, IDOK}});

    ExpectUpdatedAndStarted(o, install);
}

// A locked file deep in the tree: the box names both folders exactly, and Yes after the file
// is let go finishes the update.
TEST_P(UpdateAnyNameTest, LockedFileReleasedBeforeYesFinishesTheUpdate) {
    std::string locked = install + "\\" + GetParam().staged.rbegin()->first;
    installTree[GetParam().staged.rbegin()->first] = "old";
    WriteTree(install, installTree);
    registry.SetInstallPath(install);
    Holder holder(BinExe("holder"), locked);
    ASSERT_TRUE(holder.Holding());

    Outcome o = RunLauncher(UpdateLine(), run,
                            {{kNotice, IDOK}, {CopyFailureBox(staging, install), IDYES, [&] {
                                  EXPECT_TRUE(holder.Release());
                                  EXPECT_EQ(FileContent(locked), "old");
                              }}});

    ExpectUpdatedAndStarted(o, install);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateAnyNameTest,
    ::testing::Values(
        AnyNameCase{"NamesInsideTheTree",
                    "install",
                    "staging",
                    {{"café.txt", "é"}, {"emoji 😀.txt", "😀"}, {"данные\\отчёт.dat", "отчёт"}, {"日本語\\ファイル.txt", "ファイル"}}},
        AnyNameCase{"FoldersBeyondTheCodePage", "программы ORVEX", "обновление 日本語 😀", {{"данные\\отчёт.dat", "отчёт"}}},
        AnyNameCase{"DeepTree", "install", "staging", {{DeepFile(), "deep"}}}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace e2e
