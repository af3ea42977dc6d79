// One update at a time on the whole machine, end to end: two launcher.exe runs on two staging
// folders over one installation, the first held at its "Try again?" box by a file in use while
// the second runs; and objects of the folders' names that this user may not open, as another
// user's are.
#include <algorithm>

#include "Attack.h"
#include "Launcher.h"
#include "RunLog.h"
#include "Utf16.h"

namespace e2e {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const wchar_t kMarkPrefix[] = L"ORVEX-update-";
const wchar_t kGlobalFolder[] = L"\\BaseNamedObjects\\";

class TwoUpdatesTest : public LauncherTest {
protected:
    std::string run = scratch / "run";
    std::string temp = scratch / "temp";
    std::string install = scratch / "install";
    std::string first = scratch / "first update";
    std::string second = scratch / "second update";
    Tree installTree{{"bin", kFolder},          {"bin\\orvex.exe", "not a program: the old one"},
                     {"data", kFolder},         {"data\\core.dat", "old"},
                     {"readme.txt", "old readme"}};
    Tree firstTree{{"bin", kFolder},          {"bin\\orvex.exe", FileContent(recorder)},
                   {"data", kFolder},         {"data\\core.dat", "first"},
                   {"data\\first.txt", "1"},  {"readme.txt", "first readme"}};
    Tree secondTree{{"bin", kFolder},          {"bin\\orvex.exe", FileContent(recorder)},
                    {"data", kFolder},         {"data\\core.dat", "second"},
                    {"data\\second.txt", "2"}, {"readme.txt", "second readme"}};

    void SetUp() override {
        MakeFolders(run);
        MakeFolders(temp);
        WriteTree(install, installTree);
        WriteTree(first, firstTree);
        WriteTree(second, secondTree);
        registry.SetInstallPath(install);
        environment = {{"TMP", temp}, {"TEMP", temp}};
    }

    std::string UpdateLine(const std::string& staging) const {
        return "\"" + launcher + "\" -install \"" + staging + "\"";
    }
    Tree Over(const Tree& top) const {
        Tree t = installTree;
        for (const auto& [k, v] : top) t[k] = v;
        return t;
    }
    Record MainProgram() const { return Record{"\"" + install + "\\bin\\orvex.exe\"", run, ""}; }
    int Logged(const std::string& line) const {
        std::vector<std::string> lines = ReadRunLog(Join(temp, "ORVEX-launcher.log")).lines;
        return (int)std::count(lines.begin(), lines.end(), line);
    }
    // The update objects that the driver's one running launcher holds, by their full names.
    static std::vector<std::wstring> MarksOfTheRunningLauncher() {
        std::vector<DWORD> runs = ChildProcesses(GetCurrentProcessId(), L"launcher.exe");
        return runs.size() == 1 ? NamedHandles(runs[0], kMarkPrefix) : std::vector<std::wstring>{};
    }
};

// The second run is refused by the lock at every attempt while the first holds the
// installation: the failure box, and the status of an update that the user ended with No.
struct SecondCase {
    const char* name;
    std::vector<int> answers;  // to the second run's failure boxes, in order
};
void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class TwoUpdatesAtOnceTest : public TwoUpdatesTest, public ::testing::WithParamInterface<SecondCase> {};

TEST_P(TwoUpdatesAtOnceTest, TheSecondIsRefusedAndTheInstallationIsTheFirstsVersionWhole) {
    const SecondCase& c = GetParam();
    Holder holder(BinExe("holder"), install + "\\data\\core.dat");
    ASSERT_TRUE(holder.Holding());
    std::vector<std::wstring> marks;
    auto whileTheFirstAsks = [&] {
        marks = MarksOfTheRunningLauncher();
        std::vector<Expected> boxes = {{kNotice, IDOK}};
        for (int answer : c.answers) boxes.push_back({CopyFailureBox(second, install), answer});
        exitCode = 1;  // not updated: the user answered No
        Outcome o = RunLauncher(UpdateLine(second), run, boxes);
        exitCode = 0;
        EXPECT_EQ(o.processesStarted, 0u);
        EXPECT_EQ(ReadTree(second), secondTree);
        EXPECT_TRUE(holder.Release());
        EXPECT_EQ(ReadTree(install), installTree) << "nothing of either update yet";
    };

    Outcome o = RunLauncher(UpdateLine(first), run,
                            {{kNotice, IDOK}, {CopyFailureBox(first, install), IDYES, whileTheFirstAsks}});

    EXPECT_EQ(ReadTree(install), Over(firstTree)) << "exactly the first update's version, every file whole";
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(ReadTree(second), secondTree) << "the refused run's staging folder is kept whole";
    EXPECT_EQ(o.processesStarted, 1u);
    EXPECT_THAT(Records(), ElementsAre(MainProgram()));
    EXPECT_EQ(Logged("another update is running on " + install), (int)c.answers.size());
    // The staging folder's and the installation's, both in the machine's namespace.
    ASSERT_EQ(marks.size(), 2u);
    for (const std::wstring& mark : marks)
        EXPECT_EQ(mark.rfind(std::wstring(kGlobalFolder) + kMarkPrefix, 0), 0u) << Utf8(mark);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoUpdatesAtOnceTest,
                         ::testing::Values(SecondCase{"No", {IDNO}}, SecondCase{"YesThenNo", {IDYES, IDNO}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the first has ended, the second updates: the lock was the first run's alone.
TEST_F(TwoUpdatesTest, AfterTheFirstHasEndedTheSecondUpdates) {
    RunLauncher(UpdateLine(first), run, {{kNotice, IDOK}});
    ASSERT_EQ(ReadTree(install), Over(firstTree));
    Outcome o = RunLauncher(UpdateLine(second), run, {{kNotice, IDOK}});

    Tree expected = Over(firstTree);
    for (const auto& [k, v] : secondTree) expected[k] = v;
    EXPECT_EQ(ReadTree(install), expected);
    EXPECT_FALSE(Exists(second));
    EXPECT_THAT(Records(), ElementsAre(MainProgram(), MainProgram()));
    EXPECT_EQ(Logged("another update is running on " + install), 0);
}

// Another user's objects of the same names, which this user may not open (an empty DACL here:
// CreateMutex answers error 5, as for a second user who opens the first's): another update.
TEST_F(TwoUpdatesTest, ObjectsOfTheFoldersThatThisUserMayNotOpenCountAsAnotherUpdate) {
    std::vector<std::wstring> marks;
    {
        // The names, from a run of the same command held at its failure box.
        Holder holder(BinExe("holder"), install + "\\data\\core.dat");
        ASSERT_TRUE(holder.Holding());
        exitCode = 1;
        auto look = [&] { marks = MarksOfTheRunningLauncher(); };
        RunLauncher(UpdateLine(first), run, {{kNotice, IDOK}, {CopyFailureBox(first, install), IDNO, look}});
        ASSERT_TRUE(holder.Release());
    }
    ASSERT_EQ(marks.size(), 2u);
    SECURITY_DESCRIPTOR sd;
    ACL acl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
    SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
    std::vector<HANDLE> others;
    for (const std::wstring& mark : marks) {
        ASSERT_EQ(mark.rfind(kGlobalFolder, 0), 0u) << Utf8(mark);
        std::wstring name = L"Global\\" + mark.substr(mark.rfind(L'\\') + 1);
        HANDLE h = CreateMutexW(&sa, FALSE, name.c_str());
        ASSERT_NE(h, nullptr) << Utf8(name);
        others.push_back(h);
        HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
        EXPECT_EQ(mine, nullptr) << "no one may open it";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        if (mine) CloseHandle(mine);
    }

    Outcome o = RunLauncher(UpdateLine(first), run, {{kNotice, IDOK}, {CopyFailureBox(first, install), IDNO}});

    EXPECT_EQ(ReadTree(install), installTree);
    EXPECT_EQ(ReadTree(first), firstTree);
    EXPECT_THAT(Records(), IsEmpty());
    // The installation is taken first, before its journal is read and the staging folder opened.
    EXPECT_EQ(Logged("another update is running on " + install), 1);
    EXPECT_EQ(Logged("another update is running on " + first), 0);
    for (HANDLE h : others) CloseHandle(h);

    exitCode = 0;
    RunLauncher(UpdateLine(first), run, {{kNotice, IDOK}});
    EXPECT_EQ(ReadTree(install), Over(firstTree)) << "once they are gone";
    EXPECT_FALSE(Exists(first));
}

}  // namespace
}  // namespace e2e
