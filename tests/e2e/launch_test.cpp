// Launch mode end to end: launcher.exe finds the data file in its current folder and the
// shell opens it with the recorder, or it explains what is missing and offers the download.
#include "Launcher.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kDataText = "ORVEX data\n";

// Which data file is opened, among the entries of the current folder.
struct OpenCase {
    const char* name;
    std::vector<std::string> files;
    std::string opened;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class LaunchOpenTest : public LauncherTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(LaunchOpenTest, OpensItWithItsProgramAndShowsNothing) {
    std::string command = RegisterDataTypes();
    std::string run = scratch / "run";
    Tree files;
    for (const std::string& f : GetParam().files) files[f] = kDataText;
    WriteTree(run, files);

    Outcome o = RunLauncher("launcher", run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, GetParam().opened) + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchOpenTest,
    ::testing::Values(OpenCase{"QxbBeforeQxs", {"a.qxb", "b.qxs"}, "a.qxb"},
                      OpenCase{"QxbBeforeAnEarlierQxs", {"a.qxs", "b.qxb"}, "b.qxb"},
                      OpenCase{"OnlyQxs", {"x.qxs"}, "x.qxs"},
                      OpenCase{"AmongOtherFiles", {"notes.txt", "x.qxs", "y.htm"}, "x.qxs"},
                      OpenCase{"NameWithBlanks", {"my data.qxb"}, "my data.qxb"}),
    [](const auto& info) { return std::string(info.param.name); });
// A data file named beyond the code page, in such a folder, is found and opened by its name.
TEST_F(LauncherTest, OpensADataFileNamedInAnyScript) {
    RegisterDataTypes();
    std::string run = scratch / "данные 日本語";
    Tree files{{"Отчёт 😀.qxb", kDataText}};
    WriteTree(run, files);

    Outcome o = RunLauncher("launcher", run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, "Отчёт 😀.qxb") + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

// Of several matches, the one that the system's directory search reports first.
TEST_F(LauncherTest, OpensTheFirstMatchThatTheSearchReports) {
    RegisterDataTypes();
    std::string run = scratch / "run";
    Tree files{{"m.qxb", kDataText}, {"b.qxb", kDataText}, {"z.qxb", kDataText}, {"a.qxs", kDataText}};
    WriteTree(run, files);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(Join(run, "*.qxb").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);

    Outcome o = RunLauncher("launcher", run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, fd.cFileName) + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

// The system's wildcards also match short 8.3 names ("*.qxb" finds "Projekt.qxbak" as
// PROJEK~1.QXB) and folders: only a file whose own name ends in the extension is a data file,
// so such matches alone are no data file, and beside a real one they are passed over.
TEST_F(LauncherTest, AShortNameMatchOrAFolderIsNoDataFile) {
    RegisterDataTypes();
    std::string run = scratch / "run";
    Tree files{{"Projekt.qxbak", kDataText}, {"Alt.qxb", kFolder}, {"Daten.qxsold", kDataText}, {"Alt.qxs", kFolder}};
    WriteTree(run, files);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(Join(run, "*.qxb").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the system's pattern matches neither short names nor folders here";
    FindClose(h);

    Outcome o = RunLauncher("launcher", run, {{kMissingFileBox, IDOK}});
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(ReadTree(run), files);

    for (std::string data : {"x.qxs", "x.QXB"}) {
        SCOPED_TRACE(data);
        PutFile(Join(run, data), kDataText);
        o = RunLauncher("launcher", run);
        EXPECT_EQ(o.processesStarted, 1u);
        EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, data) + "\"", run, ""}));
        DeleteFileW(Wide(records).c_str());
        DeleteFileW(Wide(Join(run, data)).c_str());
    }
}

TEST_F(LauncherTest, NoDataFileShowsTheMissingFileBoxAloneAndOffersNoDownload) {
    RegisterDataTypes();
    registry.RegisterHtm("\"" + recorder + "\" \"%1\"");
    std::string run = scratch / "run";
    Tree files{{"notes.txt", "x"}, {"data.qxb.txt", "x"}, {"sub", kFolder}, {"sub\\inner.qxb", kDataText}};
    WriteTree(run, files);

    Outcome o = RunLauncher("launcher", run, {{kMissingFileBox, IDOK}});

    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(ReadTree(run), files);
}

// The launcher looks in its current folder, never in its own.
TEST_F(LauncherTest, LooksInTheCurrentFolderAndNotBesideItself) {
    RegisterDataTypes();
    std::string app = scratch / "app", run = scratch / "run";
    CopyFileTo(launcher, app + "\\launcher.exe");
    PutFile(app + "\\beside.qxb", kDataText);
    MakeFolders(run);

    RunLauncher("\"" + app + "\\launcher.exe\"", run, {{kMissingFileBox, IDOK}}, app + "\\launcher.exe");
    EXPECT_THAT(Records(), IsEmpty());

    // And the other way round: a data file in the current folder only is opened.
    DeleteTree(app + "\\beside.qxb");
    PutFile(run + "\\here.qxs", kDataText);
    Outcome o = RunLauncher("\"" + app + "\\launcher.exe\"", run, {}, app + "\\launcher.exe");
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + run + "\\here.qxs\"", run, ""}));
}

// The launcher sits in one folder and is started in another, both holding data.qxb: the shell
// looks for a bare name beside the program first, so only the absolute path opens the file of
// the current folder.
TEST_F(LauncherTest, OpensTheCurrentFoldersFileAndNotTheOneBesideTheLauncher) {
    RegisterDataTypes();
    std::string app = scratch / "app", run = scratch / "run";
    Tree beside{{"launcher.exe", FileContent(launcher)}, {"data.qxb", "beside the launcher"}};
    Tree files{{"data.qxb", kDataText}};
    WriteTree(app, beside);
    WriteTree(run, files);

    Outcome o = RunLauncher("\"" + app + "\\launcher.exe\"", run, {}, app + "\\launcher.exe");

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, "data.qxb") + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
    EXPECT_EQ(ReadTree(app), beside);
}

// Data files that the shell would take for something else: it is given the file's type, so
// Wine neither runs a program named like a data file nor expands "%VAR%" in a name. The
// associated program gets the file, as Windows does it.
struct TakenForCase {
    const char* name;
    std::string file;
    bool program;  // the file holds a Windows program (the decoy)
};
void PrintTo(const TakenForCase& c, std::ostream* os) { *os << c.name; }

class LaunchTakenForTest : public LauncherTest, public ::testing::WithParamInterface<TakenForCase> {};

TEST_P(LaunchTakenForTest, OpensItWithItsProgram) {
    RegisterDataTypes();
    std::string run = scratch / "run";
    Tree files{{GetParam().file, GetParam().program ? FileContent(BinExe("decoy")) : kDataText}};
    WriteTree(run, files);

    Outcome o = RunLauncher("launcher", run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, GetParam().file) + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchTakenForTest,
                         ::testing::Values(TakenForCase{"AProgramNamedLikeADataFile", "data.qxb", true},
                                           TakenForCase{"AVariableInTheName", "%windir%.qxb", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that matches the pattern is no data file: the .qxs file beside it is opened.
TEST_F(LauncherTest, AFolderNamedLikeADataFileIsPassedOver) {
    RegisterDataTypes();
    std::string run = scratch / "run";
    Tree files{{"x.qxb", kFolder}, {"x.qxb\\inner.qxs", kDataText}, {"y.qxs", kDataText}};
    WriteTree(run, files);

    Outcome o = RunLauncher("launcher", run);

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + recorder + "\" \"" + Join(run, "y.qxs") + "\"", run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

// A data file whose type no program opens: ORVEX counts as not installed.
class LaunchUnregisteredTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    Tree files{{"a.qxb", kDataText}};
    void SetUp() override { WriteTree(run, files); }
};

TEST_F(LaunchUnregisteredTest, NoEndsTheRunWithNothingStarted) {
    registry.RegisterHtm("\"" + recorder + "\" \"%1\"");

    Outcome o = RunLauncher("launcher", run, {{kInstallQuestion, IDNO}});

    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(ReadTree(run), files);
}

// Yes opens the download address with the .htm program: the template cut at its placeholder,
// one space and the address.
struct HtmCase {
    const char* name;
    std::string before;  // the template before the placeholder, after the recorder
    std::string placeholderAndAfter;
    std::string expectedTail;  // the command line after the recorder
};
void PrintTo(const HtmCase& c, std::ostream* os) { *os << c.name; }

class LaunchDownloadTest : public LaunchUnregisteredTest, public ::testing::WithParamInterface<HtmCase> {};

TEST_P(LaunchDownloadTest, YesStartsTheHtmProgramWithTheAddress) {
    const HtmCase& c = GetParam();
    std::string quoted = "\"" + recorder + "\"";
    registry.RegisterHtm(quoted + c.before + c.placeholderAndAfter);

    Outcome o = RunLauncher("launcher", run, {{kInstallQuestion, IDYES}});

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{quoted + c.expectedTail, run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchDownloadTest,
    ::testing::Values(HtmCase{"QuotedPlaceholder", " -new", " \"%1\" -tail", " -new  " ORVEX_DOWNLOAD_URL},
                      HtmCase{"BarePlaceholder", "", " %1", "  " ORVEX_DOWNLOAD_URL},
                      HtmCase{"NoPlaceholder", " -open", "", " -open " ORVEX_DOWNLOAD_URL}),
    [](const auto& info) { return std::string(info.param.name); });

// The .htm program under a path of 200 characters, mostly Cyrillic: more bytes in UTF-8 than a
// 260-byte buffer holds.
TEST_F(LaunchUnregisteredTest, YesStartsAnHtmProgramUnderALongPathInAnyScript) {
    // Folders of up to 100 characters: Linux takes 255 bytes a name.
    std::string folder = scratch.Path();
    for (size_t i = 0; Wide(folder).size() < 200 - 12; i++) folder += i % 100 ? "\xD0\x96" : "\\\xD0\x96";  // Ж
    std::string browser = folder + "\\browser.exe";
    ASSERT_EQ(Wide(browser).size(), 200u);
    CopyFileTo(recorder, browser);
    registry.RegisterHtm("\"" + browser + "\" \"%1\"");

    Outcome o = RunLauncher("launcher", run, {{kInstallQuestion, IDYES}});

    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(Record{"\"" + browser + "\"  " ORVEX_DOWNLOAD_URL, run, ""}));
    EXPECT_EQ(ReadTree(run), files);
}

// The type is registered, but its program is not there: the shell cannot open the file.
TEST_F(LaunchUnregisteredTest, MissingAssociatedProgramCountsAsNotInstalled) {
    registry.RegisterDataTypes("\"" + (scratch / "gone\\viewer.exe") + "\" \"%1\"");
    registry.RegisterHtm("\"" + recorder + "\" \"%1\"");

    Outcome o = RunLauncher("launcher", run, {{kInstallQuestion, IDNO}});

    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
    EXPECT_EQ(ReadTree(run), files);
}

TEST_F(LaunchUnregisteredTest, YesWithoutAnHtmProgramEndsQuietly) {
    registry.UnregisterHtm();
    Outcome o = RunLauncher("launcher", run, {{kInstallQuestion, IDYES}});
    EXPECT_EQ(o.processesStarted, 0u);
    EXPECT_THAT(Records(), IsEmpty());
}

TEST(DownloadAddress, IsTheInstallerOnAnHttpsServer) {
    std::string url = ORVEX_DOWNLOAD_URL;
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    const std::string path = "/download/orvex_setup.exe";
    ASSERT_GE(url.size(), path.size());
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
}
}  // namespace
}  // namespace e2e
