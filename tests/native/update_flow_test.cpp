// The update flow: GetInstallPath against the registry stand-in, and ApplyUpdate
// with stand-ins for the boxes and the process start, on real trees in a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "CWnd.h"
#include "FilledText.h"
#include "FileHolders.h"
#include "StandIns.h"
#include "TempDir.h"
#include "Texts.h"
#include "TreeWalk.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
// Called while a box is "up", before its answer is taken: the test can change the world
// there as a user or another program would before the box is answered.
std::function<void(const StandInBox&)> g_whileShown;
}  // namespace

// The framework's stand-in for message boxes (framework/posix/Wnd.cpp), defined here instead
// so that this test can act while a box is shown. It records and answers exactly like it.
int CWnd::MessageBoxA(const char* pszText, const char* pszCaption, UINT nType) {
    StandIns& s = TheStandIns();
    s.boxes.push_back({m_hWnd, pszText, pszCaption, nType});
    s.calls.push_back(std::string("box:") + pszCaption);
    if (g_whileShown) g_whileShown(s.boxes.back());
    if (s.answers.empty()) return IDOK;
    int nAnswer = s.answers.front();
    s.answers.pop_front();
    return nAnswer;
}

namespace {
const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";
const char kOpen[] = "reg-open:HKLM\\Software\\Volcor\\ORVEX";
const char kOpen64[] = "reg-open:HKLM\\Software\\Volcor\\ORVEX|64";
// Each view is asked for explicitly: the 32-bit one first, then the 64-bit one.
const DWORD kRead32 = KEY_READ | KEY_WOW64_32KEY;
const DWORD kRead64 = KEY_READ | KEY_WOW64_64KEY;
const std::vector<DWORD> kBothViews = {kRead32, kRead64};
const char kNotice[] = TEXT_UPDATE_NOTICE;


// line: what the box adds under its text, with the blank line before it.
std::string FailureText(const std::string& stage, const std::string& inst, const std::string& line = "") {
    return Filled(TEXT_UPDATE_FAILED, {stage, inst, line});
}

std::string MissingLine(const std::string& stage) { return "\n\n" + Filled(TEXT_STAGING_MISSING, {stage}); }

std::string CommandLine(const std::string& inst) { return "\"" + inst + "\\bin\\orvex.exe\""; }

void SetInstallBytes(const std::string& bytes, DWORD dwType = REG_SZ) {
    TheStandIns().registry[kKey]["installpath"] = {dwType, bytes};
}

class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStandIns();
        g_whileShown = nullptr;
        m_owner.m_hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
    }
    void TearDown() override {
        g_whileShown = nullptr;
        EXPECT_EQ(TheStandIns().nOpenKeys, 0) << "every key opened is closed";
        for (DWORD dw : TheStandIns().keyAccess) EXPECT_TRUE(dw == kRead32 || dw == kRead64) << dw;
    }
    void ExpectNotice(size_t i = 0) {
        ASSERT_GT(TheStandIns().boxes.size(), i);
        const StandInBox& box = TheStandIns().boxes[i];
        EXPECT_EQ(box.hwndOwner, m_owner.m_hWnd);
        EXPECT_EQ(box.text, kNotice);
        EXPECT_EQ(box.caption, TEXT_CAPTION_UPDATE);
        EXPECT_EQ(box.nType, 0x40u);
    }
    void ExpectFailureBox(size_t i, const std::string& stage, const std::string& inst, const std::string& line = "") {
        ASSERT_GT(TheStandIns().boxes.size(), i);
        const StandInBox& box = TheStandIns().boxes[i];
        EXPECT_EQ(box.hwndOwner, m_owner.m_hWnd);
        EXPECT_EQ(box.text, FailureText(stage, inst, line));
        EXPECT_EQ(box.caption, TEXT_CAPTION_ERROR);
        EXPECT_EQ(box.nType, 0x34u);
    }
    using Calls = std::vector<std::string>;
    const Calls& CallsMade() { return TheStandIns().calls; }

    CWnd m_owner;
};

// ---------------------------------------------------------------- GetInstallPath

TEST_F(UpdateFlow, NoKeyGivesNullAndClosesNothing) {
    EXPECT_EQ(GetInstallPath(), nullptr);
    EXPECT_EQ(CallsMade(), (Calls{kOpen, kOpen64}));
    EXPECT_EQ(TheStandIns().keyAccess, kBothViews);
}

TEST_F(UpdateFlow, KeyWithoutTheValueGivesNullAndIsClosed) {
    TheStandIns().registry[kKey]["other"] = {REG_SZ, std::string("C:\\x", 5)};
    EXPECT_EQ(GetInstallPath(), nullptr);
    EXPECT_EQ(TheStandIns().keyAccess, kBothViews);
}

TEST_F(UpdateFlow, ValueBytesAndWhatTheyGive) {
    // Absolute, as every found value must be: "\\" and more.
    const std::string k259 = "\\" + std::string(258, 'p'), k260 = "\\" + std::string(259, 'q'), k261(261, 'r');
    const struct {
        std::string bytes;
        DWORD dwType;
        const char* pszExpected;  // null: not found
        std::string expected;
    } kCases[] = {
        {std::string("\\ORVEX\0", 7), REG_SZ, "", "\\ORVEX"},
        {std::string("\\ORVEX\\\0", 8), REG_SZ, "", "\\ORVEX\\"},
        {std::string("\0", 1), REG_SZ, nullptr, ""},                  // empty text
        {std::string(), REG_SZ, nullptr, ""},                          // zero length
        {k259 + std::string(1, '\0'), REG_SZ, "", k259},               // 260 bytes: accepted
        {k259, REG_SZ, "", k259},                                      // 259 bytes, no zero: terminated
        {k260, REG_SZ, nullptr, ""},                                   // 260 bytes, no zero: not found
        {k260 + std::string(1, '\0'), REG_SZ, nullptr, ""},            // 261 bytes: too large
        {k261 + std::string(1, '\0'), REG_SZ, nullptr, ""},            // 262 bytes
        {std::string(1000, 's'), REG_SZ, nullptr, ""},                 // far too large
        {std::string("\\a\0junk\0", 8), REG_SZ, "", "\\a"},         // up to the first zero byte
        {std::string("\\x\0", 3), REG_BINARY, "", "\\x"},              // only REG_EXPAND_SZ is told apart
        {std::string("/\0\0\0", 4), 4 /* REG_DWORD */, "", "/"},
        {std::string("/", 1), REG_SZ, "", "/"},
        {std::string("C", 1), REG_SZ, nullptr, ""},                    // relative
        {std::string("C:\\ORVEX\0", 9), REG_SZ, nullptr, ""},         // relative here, as every "X:" path
    };
    for (const auto& c : kCases) {
        ResetStandIns();
        SetInstallBytes(c.bytes, c.dwType);
        const char* psz = GetInstallPath();
        if (!c.pszExpected) {
            EXPECT_EQ(psz, nullptr) << c.bytes.size() << " bytes";
        } else {
            ASSERT_NE(psz, nullptr) << c.bytes.size() << " bytes";
            EXPECT_EQ(std::string(psz), c.expected) << c.bytes.size() << " bytes";
        }
        EXPECT_EQ(TheStandIns().nOpenKeys, 0);
        EXPECT_EQ(TheStandIns().keyAccess, c.pszExpected ? std::vector<DWORD>{kRead32} : kBothViews);
    }
}

TEST_F(UpdateFlow, NothingIsReadPastTheBytesThatTheQueryReported) {
    // The first call leaves a long text in the query buffer; the second value is short and
    // unterminated, so reading past its size would pick up what the first one left.
    SetInstallBytes("/" + std::string(258, 'Q') + std::string(1, '\0'));
    ASSERT_NE(GetInstallPath(), nullptr);
    SetInstallBytes("/x");
    const char* psz = GetInstallPath();
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "/x");
    SetInstallBytes("/" + std::string(199, 'R'));
    psz = GetInstallPath();
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), "/" + std::string(199, 'R'));
}

TEST_F(UpdateFlow, TheBufferIsProcessWideAndEmptiedByEveryLookup) {
    SetRegString(kKey, "installpath", "/first");
    const char* pszFirst = GetInstallPath();
    ASSERT_NE(pszFirst, nullptr);
    SetRegString(kKey, "installpath", "/second");
    const char* pszSecond = GetInstallPath();
    EXPECT_EQ(pszSecond, pszFirst);
    EXPECT_STREQ(pszSecond, "/second");
    TheStandIns().registry.clear();  // no key now
    EXPECT_EQ(GetInstallPath(), nullptr);
    EXPECT_STREQ(pszFirst, "") << "emptied at the start of the call";
    SetRegString(kKey, "installpath", "/third");
    ASSERT_NE(GetInstallPath(), nullptr);
    SetInstallBytes("/" + std::string(259, 'x'));  // found, but not taken
    EXPECT_EQ(GetInstallPath(), nullptr);
    EXPECT_STREQ(pszFirst, "");
}

// ---------------------------------------------------------------- ApplyUpdate: Notice and Lookup

TEST_F(UpdateFlow, NoticeComesFirstAndTheRunEndsWhenNoInstallationIsFound) {
    const struct {
        const char* pszWhat;
        bool bKey;
        std::string bytes;
    } kCases[] = {
        {"no key", false, ""},
        {"empty value", true, std::string(1, '\0')},
        {"zero-length value", true, ""},
        {"260 bytes without a zero", true, std::string(260, 'x')},
        {"261 bytes", true, std::string(260, 'x') + std::string(1, '\0')},
    };
    for (const auto& c : kCases) {
        ResetStandIns();
        TempDir dir;
        BuildTree(dir.Path(), {"stage/bin/orvex.exe=new"});
        if (c.bKey) SetInstallBytes(c.bytes);
        ApplyUpdate(&m_owner, (dir / "stage").c_str());
        EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, kOpen64})) << c.pszWhat;
        ExpectNotice();
        EXPECT_EQ(TheStandIns().boxes.size(), 1u) << c.pszWhat;
        EXPECT_EQ(Snapshot(dir.Path()), Sorted({"stage/", "stage/bin/", "stage/bin/orvex.exe=new"})) << c.pszWhat;
        EXPECT_EQ(TheStandIns().nOpenKeys, 0);
    }
}

TEST_F(UpdateFlow, NullStagingFolderEndsAfterTheLookup) {
    TempDir dir;
    BuildTree(dir.Path(), {"inst/bin/orvex.exe=old"});
    SetRegString(kKey, "installpath", dir / "inst");
    ApplyUpdate(&m_owner, nullptr);
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen}));
    ExpectNotice();
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=old"}));
}

// ---------------------------------------------------------------- ApplyUpdate: Attempt and Finish

TEST_F(UpdateFlow, SuccessfulCopyRemovesTheStagingFolderAndStartsTheMainProgram) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new exe", "stage/bin/new.dll=dll", "stage/data/x=1",
                           "inst/bin/orvex.exe=old exe", "inst/user/keep=mine"});
    std::string inst = dir / "inst";
    SetRegString(kKey, "installpath", inst);
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "run:" + CommandLine(inst)}));
    ExpectNotice();
    EXPECT_EQ(TheStandIns().boxes.size(), 1u);
    EXPECT_EQ(TheStandIns().processes, std::vector<std::string>{CommandLine(inst)});
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new exe", "inst/bin/new.dll=dll",
                                            "inst/data/", "inst/data/x=1", "inst/user/", "inst/user/keep=mine"}));
}

// The copy opens each staged file once, checked and for deletion too, and the removal deletes
// it through that very handle: no staged file is opened a second time. A staged link to a file
// (copied by what it leads to) is no such handle: the removal removes the link itself, never
// the file that it leads to.
TEST_F(UpdateFlow, TheRemovalDeletesEachStagedFileThroughTheCopysHandle) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new exe", "stage/bin/new.dll=dll", "stage/data/x=1",
                           "inst/bin/orvex.exe=old exe", "outside/linked=kept"});
    ASSERT_EQ(symlink((dir / "outside/linked").c_str(), (dir / "stage/data/link").c_str()), 0);
    std::string inst = dir / "inst";
    SetRegString(kKey, "installpath", inst);
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new exe", "inst/bin/new.dll=dll",
                                            "inst/data/", "inst/data/x=1", "inst/data/link=kept", "outside/",
                                            "outside/linked=kept"}));
    for (const char* pszStaged : {"/stage/bin/orvex.exe", "/stage/bin/new.dll", "/stage/data/x"}) {
        std::string path = dir.Path() + pszStaged;
        size_t nOpens = 0;
        for (const std::string& open : TheStandIns().opens)
            if (open.size() >= path.size() && open.compare(open.size() - path.size(), path.size(), path) == 0) nOpens++;
        EXPECT_EQ(nOpens, 1u) << pszStaged;
    }
}

TEST_F(UpdateFlow, TrailingBackslashCopiesIntoTheFolderAndDoublesInTheCommandLine) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new", "inst/bin/orvex.exe=old"});
    std::string inst = dir / "inst\\";
    SetRegString(kKey, "installpath", inst);
    ApplyUpdate(&m_owner, (dir / "stage\\").c_str());
    ASSERT_EQ(TheStandIns().processes.size(), 1u);
    EXPECT_EQ(TheStandIns().processes[0], "\"" + dir / "inst\\\\bin\\orvex.exe\"");
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new"}));
}

TEST_F(UpdateFlow, BlanksInTheInstallationPathStayInsideTheQuotes) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage area/bin/orvex.exe=new", "Program Files/ORVEX dir/bin/orvex.exe=old"});
    std::string inst = dir / "Program Files/ORVEX dir";
    SetRegString(kKey, "installpath", inst);
    ApplyUpdate(&m_owner, (dir / "stage area").c_str());
    EXPECT_EQ(TheStandIns().processes, std::vector<std::string>{"\"" + inst + "\\bin\\orvex.exe\""});
    EXPECT_EQ(Snapshot(dir / "Program Files"), Sorted({"ORVEX dir/", "ORVEX dir/bin/", "ORVEX dir/bin/orvex.exe=new"}));
    EXPECT_EQ(Snapshot(dir / "stage area"), Tree{});
}

TEST_F(UpdateFlow, MissingInstallationFolderWhoseParentExistsIsCreated) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new", "parent/"});
    std::string inst = dir / "parent/ORVEX";
    SetRegString(kKey, "installpath", inst);
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "run:" + CommandLine(inst)}));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"parent/", "parent/ORVEX/", "parent/ORVEX/bin/", "parent/ORVEX/bin/orvex.exe=new"}));
}

TEST_F(UpdateFlow, LongestInstallationFolderGivesTheWholeLongCommandLine) {
    TempDir dir;
    std::string inst = dir.Path() + "/";
    inst += std::string(259 - inst.size(), 'L');
    ASSERT_EQ(inst.size(), 259u);
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new"});
    SetInstallBytes(inst + std::string(1, '\0'));  // 260 bytes
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    ASSERT_EQ(TheStandIns().processes.size(), 1u);
    EXPECT_EQ(TheStandIns().processes[0], CommandLine(inst));
    EXPECT_EQ(TheStandIns().processes[0].size(), 275u);
    EXPECT_EQ(Snapshot(inst), Sorted({"bin/", "bin/orvex.exe=new"}));
}

// REG_EXPAND_SZ is expanded from the system's variables; REG_SZ is taken as it is. What counts
// is the text afterwards: absolute, and within 259 characters.
TEST_F(UpdateFlow, ExpandableValueIsExpanded) {
    TempDir dir;
    unsetenv("ORVEX_TEST_UNSET");
    const struct {
        std::string text;
        DWORD dwType;
        const char* pszExpected;  // null: not found
    } kCases[] = {
        {"%ORVEX_TEST_HOME%/inst", REG_EXPAND_SZ, "<home>/inst"},
        {"%ORVEX_TEST_HOME%/inst", REG_SZ, nullptr},  // literal, so relative
        {"/x/%ORVEX_TEST_UNSET%/inst", REG_EXPAND_SZ, "/x/%ORVEX_TEST_UNSET%/inst"},
        {"%ORVEX_TEST_REL%/inst", REG_EXPAND_SZ, nullptr},
        {"%ORVEX_TEST_LONG%/" + std::string(7, 'x'), REG_EXPAND_SZ, "<long>/xxxxxxx"},  // 259
        {"%ORVEX_TEST_LONG%/" + std::string(8, 'x'), REG_EXPAND_SZ, nullptr},           // 260
        {"%ORVEX_TEST_LONG%%ORVEX_TEST_LONG%%ORVEX_TEST_LONG%%ORVEX_TEST_LONG%", REG_EXPAND_SZ, nullptr},
    };
    for (const auto& c : kCases) {
        ResetStandIns();
        TheStandIns().systemVariables = {
            {"ORVEX_TEST_HOME", dir.Path()}, {"ORVEX_TEST_REL", "relative"}, {"ORVEX_TEST_LONG", "/" + std::string(250, 'l')}};
        SetRegString(kKey, "installpath", c.text, c.dwType);
        const char* psz = GetInstallPath();
        if (!c.pszExpected) {
            EXPECT_EQ(psz, nullptr) << c.text;
            continue;
        }
        std::string expected = c.pszExpected;
        if (expected.rfind("<home>", 0) == 0) expected = dir.Path() + expected.substr(6);
        if (expected.rfind("<long>", 0) == 0) expected = "/" + std::string(250, 'l') + expected.substr(6);
        ASSERT_NE(psz, nullptr) << c.text;
        EXPECT_EQ(std::string(psz), expected);
    }
}

// The key in either view, or in both: the 32-bit view's folder wins, the 64-bit view's is
// taken where the 32-bit one has none, and the log names the view that gave it.
TEST_F(UpdateFlow, BothRegistryViewsAreReadThe32BitOneFirst) {
    const struct {
        const char* pszWhat;
        const char* psz32;  // null: no key in that view; "": a key without the value
        const char* psz64;
        const char* pszExpected;  // null: not found
        const char* pszView;
        Calls opens;
    } kCases[] = {
        {"the 32-bit view alone", "/inst32", nullptr, "/inst32", "32-bit", {kOpen}},
        {"the 64-bit view alone", nullptr, "/inst64", "/inst64", "64-bit", {kOpen, kOpen64}},
        {"both views", "/inst32", "/inst64", "/inst32", "32-bit", {kOpen}},
        {"a 32-bit key without the value", "", "/inst64", "/inst64", "64-bit", {kOpen, kOpen64}},
        {"a 32-bit value that is no folder", "relative", "/inst64", "/inst64", "64-bit", {kOpen, kOpen64}},
        {"neither view", nullptr, nullptr, nullptr, "", {kOpen, kOpen64}},
        {"no folder in either view", "relative", "", nullptr, "", {kOpen, kOpen64}},
    };
    for (const auto& c : kCases) {
        ResetStandIns();
        if (c.psz32) TheStandIns().registry[kKey];
        if (c.psz64) TheStandIns().registry64[kKey];
        if (c.psz32 && *c.psz32) SetRegString(kKey, "installpath", c.psz32);
        if (c.psz64 && *c.psz64) TheStandIns().registry64[kKey]["installpath"] = {REG_SZ, c.psz64 + std::string(1, '\0')};
        const char* psz = GetInstallPath();
        EXPECT_EQ(CallsMade(), c.opens) << c.pszWhat;
        EXPECT_EQ(TheStandIns().nOpenKeys, 0) << c.pszWhat;
        if (!c.pszExpected) {
            EXPECT_EQ(psz, nullptr) << c.pszWhat;
            continue;
        }
        ASSERT_NE(psz, nullptr) << c.pszWhat;
        EXPECT_STREQ(psz, c.pszExpected) << c.pszWhat;
        ASSERT_FALSE(TheStandIns().log.empty()) << c.pszWhat;
        EXPECT_EQ(TheStandIns().log.back(),
                  "installation folder: " + std::string(c.pszExpected) + " (" + c.pszView + " registry view)")
            << c.pszWhat;
    }
}

// On 32-bit Windows there is one view, and the flag that names the other is ignored: the key
// is read once.
TEST_F(UpdateFlow, A32BitSystemHasOneViewReadOnce) {
    TheStandIns().bWow64 = FALSE;
    TheStandIns().registry64[kKey]["installpath"] = {REG_SZ, std::string("/inst64\0", 8)};
    EXPECT_EQ(GetInstallPath(), nullptr);
    EXPECT_EQ(CallsMade(), Calls{kOpen});
    EXPECT_EQ(TheStandIns().keyAccess, std::vector<DWORD>{kRead32});
    SetRegString(kKey, "installpath", "/inst32");
    EXPECT_STREQ(GetInstallPath(), "/inst32");
}

// Every run, elevated or not, expands with the system's variables alone: the process's
// environment comes from the user's profile, where HKCU\Environment may set ProgramFiles to
// any folder. A value from the 64-bit view reads the two Program Files variables as a 64-bit
// program does: as the folders that the system sets ProgramW6432 and CommonProgramW6432 from
// (the 64-bit view's ProgramW6432Dir and CommonW6432Dir), else as those variables; where the
// system has neither (32-bit Windows), as they are.
TEST_F(UpdateFlow, ExpansionTakesTheSystemsVariablesInEveryRun) {
    const std::string kCurrentVersion = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    const std::map<std::string, std::string> kSystem = {
        {"ProgramFiles", "/pf86"},           {"ProgramW6432", "/pf64"},
        {"CommonProgramFiles", "/cf86"},     {"CommonProgramW6432", "/cf64"},
        {"SystemDrive", "/sys"},
    };
    const std::map<std::string, std::string> kNoWow = {{"ProgramFiles", "/pf"}, {"CommonProgramFiles", "/cf"}};
    const struct {
        const char* pszValue;
        bool b64;  // in the 64-bit view alone
        bool bWow;  // the system's variables have the 64-bit forms
        bool bDirs;  // the registry has the folders that they are set from
        const char* pszExpected;  // null: not found
    } kCases[] = {
        {"%ProgramFiles%/ORVEX", false, true, true, "/pf86/ORVEX"},
        {"%ProgramFiles%/ORVEX", true, true, true, "/pf64dir/ORVEX"},
        {"%programfiles%/ORVEX", true, true, true, "/pf64dir/ORVEX"},  // names in any case
        {"%CommonProgramFiles%/ORVEX", false, true, true, "/cf86/ORVEX"},
        {"%CommonProgramFiles%/ORVEX", true, true, true, "/sys/cf64dir/ORVEX"},  // a folder that is itself expanded
        {"%ProgramFiles(x86)%/ORVEX", true, true, true, nullptr},  // another name, not defined here
        {"%SystemDrive%/ORVEX", true, true, true, "/sys/ORVEX"},
        {"%ProgramW6432%/ORVEX", false, true, true, "/pf64/ORVEX"},
        {"%ProgramFiles%%ProgramFiles%", true, true, true, "/pf64dir/pf64dir"},
        // An undefined name keeps its %: the next one begins the reference.
        {"/x%Undefined%ProgramFiles%/ORVEX", true, true, true, "/x%Undefined/pf64dir/ORVEX"},
        {"%ProgramFiles%/ORVEX", true, false, false, "/pf/ORVEX"},
        {"%ProgramFiles", true, true, true, nullptr},
        {"%UserOnly%/ORVEX", false, true, true, nullptr},  // set in the process alone
        {"%ProgramFiles%/ORVEX", true, true, false, "/pf64/ORVEX"},  // no folders in the registry: the variables
        {"%CommonProgramFiles%/ORVEX", true, true, false, "/cf64/ORVEX"},
    };
    setenv("ProgramFiles", "/user-set", 1);
    setenv("UserOnly", "/user-set", 1);
    for (BOOL bElevated : {TRUE, FALSE}) {
        for (const auto& c : kCases) {
            ResetStandIns();
            TheStandIns().bElevated = bElevated;
            TheStandIns().systemVariables = c.bWow ? kSystem : kNoWow;
            if (c.bDirs) {
                TheStandIns().registry64[kCurrentVersion]["ProgramW6432Dir"] = {REG_SZ, std::string("/pf64dir") + '\0'};
                TheStandIns().registry64[kCurrentVersion]["CommonW6432Dir"] = {REG_EXPAND_SZ, std::string("%SystemDrive%/cf64dir") + '\0'};
            }
            auto& view = c.b64 ? TheStandIns().registry64 : TheStandIns().registry;
            view[kKey]["installpath"] = {REG_EXPAND_SZ, c.pszValue + std::string(1, '\0')};
            const char* psz = GetInstallPath();
            SCOPED_TRACE(std::string(c.pszValue) + (c.b64 ? " in the 64-bit view" : "") + (bElevated ? ", elevated" : ""));
            if (!c.pszExpected) {
                EXPECT_EQ(psz, nullptr);
                continue;
            }
            ASSERT_NE(psz, nullptr);
            EXPECT_STREQ(psz, c.pszExpected);
        }
    }
    unsetenv("ProgramFiles");
    unsetenv("UserOnly");
}

// Without the system's variables, an expandable value gives no folder: the process's own
// are never the fallback.
TEST_F(UpdateFlow, AnExpansionThatCannotBeHadFindsNoFolder) {
    TheStandIns().systemVariables = {{"ProgramFiles", "/pf"}};
    TheStandIns().dwSystemVariablesError = ERROR_FILE_NOT_FOUND;
    setenv("ProgramFiles", "/user-set", 1);
    SetRegString(kKey, "installpath", "%ProgramFiles%/ORVEX", REG_EXPAND_SZ);
    EXPECT_EQ(GetInstallPath(), nullptr);
    unsetenv("ProgramFiles");
    ASSERT_FALSE(TheStandIns().log.empty());
    EXPECT_EQ(TheStandIns().log[0].rfind("expand with the system's variables failed: %ProgramFiles%/ORVEX: error 2", 0), 0u)
        << TheStandIns().log[0];
    SetRegString(kKey, "installpath", "/plain");
    EXPECT_STREQ(GetInstallPath(), "/plain") << "a plain value needs no expansion";
}

// A relative value, or one that ends in a blank or a dot, is a broken value: the notice alone.
TEST_F(UpdateFlow, BrokenValueEndsAfterTheNotice) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new", "inst./", "inst/", "run/"});
    const Tree before = Snapshot(dir.Path());
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof szOld), nullptr);
    ASSERT_EQ(chdir((dir / "run").c_str()), 0);
    for (const std::string& value : {std::string("inst"), std::string("../inst"), dir / "inst.", dir / "inst ",
                                     dir / "inst.\\", dir / "inst. "}) {
        ResetStandIns();
        SetRegString(kKey, "installpath", value);
        ApplyUpdate(&m_owner, (dir / "stage").c_str());
        EXPECT_EQ(TheStandIns().boxes.size(), 1u) << value;
        EXPECT_EQ(TheStandIns().processes, std::vector<std::string>{}) << value;
        EXPECT_EQ(Snapshot(dir.Path()), before) << value;
    }
    ASSERT_EQ(chdir(szOld), 0);
}

TEST_F(UpdateFlow, MainProgramThatCannotBeStartedEndsTheRunWithoutAMessage) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/data=1", "inst/"});
    SetRegString(kKey, "installpath", dir / "inst");
    TheStandIns().createProcess = [](const char*) { return false; };
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "run:" + CommandLine(dir / "inst")}));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/data=1"}));
}

TEST_F(UpdateFlow, StagingFolderThatCannotBeRemovedWhollyStillStartsTheMainProgram) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/bin/orvex.exe=new", "stage/held=h", "stage/other=o", "inst/"});
    Immutable lock(dir / "stage/held");  // readable, so the copy succeeds; not removable
    if (!lock.Ok()) GTEST_SKIP() << "the immutable flag is not available here; the Windows tests cover this";
    SetRegString(kKey, "installpath", dir / "inst");
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "run:" + CommandLine(dir / "inst")}));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/bin/", "inst/bin/orvex.exe=new", "inst/held=h",
                                            "inst/other=o", "stage/", "stage/held=h"}));
}

// ---------------------------------------------------------------- ApplyUpdate: Ask

TEST_F(UpdateFlow, MissingStagingFolderAsksWithBothFoldersYesRepeatsNoEnds) {
    TempDir dir;
    BuildTree(dir.Path(), {"inst/keep=k"});
    std::string stage = dir / "no stage\\", inst = dir / "inst\\";  // shown exactly as given and stored
    SetRegString(kKey, "installpath", inst);
    TheStandIns().answers = {IDOK, IDYES, IDYES, IDNO};
    ApplyUpdate(&m_owner, stage.c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "box:Error", "box:Error", "box:Error"}));
    ExpectNotice();
    for (size_t i = 1; i <= 3; i++) ExpectFailureBox(i, stage, inst, MissingLine(stage));
    EXPECT_TRUE(TheStandIns().processes.empty());
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/keep=k"}));
}

// The box blames a running program only where one may be to blame: a staging folder that is
// not there, as the first failed entry, is named instead, as it was given.
TEST_F(UpdateFlow, TheFailureBoxSaysWhenTheStagingFolderDoesNotExist) {
    const struct {
        const char* pszWhat;
        Tree tree;
        const char* pszStage;
        bool bLine;
    } kCases[] = {
        {"a folder that is not there", {}, "gone", true},
        {"given with a trailing separator", {}, "gone/", true},
        {"in a folder that is not there either", {}, "no parent/gone", true},
        {"there, with an entry that fails", {"stage/bin/orvex.exe=new", "inst/bin/orvex.exe/"}, "stage", false},
        {"a file where the folder should be", {"stage=file"}, "stage", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        ResetStandIns();
        TempDir dir;
        BuildTree(dir.Path(), {"inst/keep=k"});
        for (const std::string& e : c.tree) BuildTree(dir.Path(), {e});
        std::string stage = dir / c.pszStage, inst = dir / "inst";
        SetRegString(kKey, "installpath", inst);
        TheStandIns().answers = {IDOK, IDNO};
        ApplyUpdate(&m_owner, stage.c_str());
        ExpectFailureBox(1, stage, inst, c.bLine ? MissingLine(stage) : "");
    }
}

TEST_F(UpdateFlow, AnyAnswerButYesEndsTheFlowLikeNo) {
    // 0 is what a box that could not be shown gives: no retry without pause and without end.
    for (int nAnswer : {IDNO, 0, IDOK, IDCANCEL, -1, 3}) {
        ResetStandIns();
        TempDir dir;
        SetRegString(kKey, "installpath", dir / "inst");
        TheStandIns().answers = {IDOK, nAnswer, IDYES, IDYES};
        ApplyUpdate(&m_owner, (dir / "missing").c_str());
        EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "box:Error"})) << "answer " << nAnswer;
        EXPECT_EQ(TheStandIns().answers.size(), 2u);
        EXPECT_EQ(Snapshot(dir.Path()), Tree{});
    }
}

TEST_F(UpdateFlow, NoAfterAFailedCopyKeepsTheInstallationAsItWasAndTheStagingFolder) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/a=new a", "stage/sub/b=new b", "stage/c=new c", "stage/z=new z", "inst/a=old a",
                           "inst/c/held=h"});  // a folder where the staging folder has the file c
    SetRegString(kKey, "installpath", dir / "inst");
    TheStandIns().answers = {IDOK, IDNO};
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "box:Error"}));
    ExpectFailureBox(1, dir / "stage", dir / "inst");
    EXPECT_TRUE(TheStandIns().processes.empty());
    EXPECT_EQ(Snapshot(dir.Path()),
              Sorted({"stage/", "stage/a=new a", "stage/sub/", "stage/sub/b=new b", "stage/c=new c", "stage/z=new z",
                      "inst/", "inst/a=old a", "inst/c/", "inst/c/held=h"}));
}

TEST_F(UpdateFlow, YesAfterTheObstacleIsGoneCopiesAgainAndFinishes) {
    TempDir dir;
    BuildTree(dir.Path(), {"stage/a=new a", "stage/bin/orvex.exe=new exe", "inst/a=old a", "inst/bin/orvex.exe/held=h"});
    SetRegString(kKey, "installpath", dir / "inst");
    TheStandIns().answers = {IDOK, IDYES, IDYES};
    int nErrorBoxes = 0;
    std::vector<Tree> seen;
    g_whileShown = [&](const StandInBox& box) {
        if (box.caption != "Error") return;
        seen.push_back(Snapshot(dir / "inst"));
        // The program that held the file lets go before the second answer.
        if (++nErrorBoxes == 2) RemoveDeep(dir / "inst/bin/orvex.exe");
    };
    ApplyUpdate(&m_owner, (dir / "stage").c_str());
    EXPECT_EQ(CallsMade(), (Calls{"box:Update", kOpen, "box:Error", "box:Error", "run:" + CommandLine(dir / "inst")}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Sorted({"a=old a", "bin/", "bin/orvex.exe/", "bin/orvex.exe/held=h"}));
    EXPECT_EQ(Snapshot(dir.Path()), Sorted({"inst/", "inst/a=new a", "inst/bin/", "inst/bin/orvex.exe=new exe"}));
}
}  // namespace

// ---------------------------------------------------------------- what holds a file in use

namespace {
using Holders = std::vector<std::pair<std::string, std::string>>;

TEST(HolderName, ApplicationAndProgramFileEachOnceWhenKnown) {
    const struct {
        const char *pszApp, *pszProgram, *pszName;
    } kCases[] = {
        {"ORVEX Viewer", "orvex.exe", "ORVEX Viewer (orvex.exe)"},
        {"orvex.exe", "ORVEX.EXE", "orvex.exe"},  // the system names some programs by their file
        {"ORVEX Viewer", "", "ORVEX Viewer"},     // a process that this user may not look into
        {"", "orvex.exe", "orvex.exe"},
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(std::string(HolderName(c.pszApp, c.pszProgram)), c.pszName)
            << (c.pszApp ? c.pszApp : "null") << "|" << (c.pszProgram ? c.pszProgram : "null");
}
}  // namespace

// The retry box after files in use names the programs that the system says hold them, under
// its text and before the question; any other first failure, or no program named, keeps
// today's text. Each attempt asks anew.
TEST_F(UpdateFlow, TheRetryBoxNamesWhatHoldsTheFilesInUse) {
    const Holders kViewer = {{"ORVEX Viewer", "orvex.exe"}};
    const struct {
        const char* pszCase;
        std::vector<std::string> inUse;         // relative to the installation
        std::vector<std::string> refused;        // refused (EACCES) instead: a folder of the installation
        std::map<std::string, Holders> holders;  // by the file, relative to the installation
        std::string line;                        // the added line, without its blank line
    } kCases[] = {
        {"one file, one program", {"data\\core.dat"}, {}, {{"data\\core.dat", kViewer}}, "In use by: ORVEX Viewer (orvex.exe)"},
        {"two files, one program twice and another",
         {"data\\core.dat", "bin\\orvex.exe"},
         {},
         {{"data\\core.dat", kViewer}, {"bin\\orvex.exe", {{"ORVEX Viewer", "orvex.exe"}, {"Notepad", "notepad.exe"}}}},
         ""},  // the order of the two depends on the listing: checked below
        {"in use, but the system names no program", {"data\\core.dat"}, {}, {}, ""},
        {"refused, not in use: today's text", {}, {"data"}, {{"data\\core.dat", kViewer}}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        ResetStandIns();
        TempDir dir;
        BuildTree(dir.Path(), {"stage/bin/orvex.exe=new exe", "stage/data/core.dat=new", "inst/bin/orvex.exe=old exe",
                               "inst/data/core.dat=old"});
        SetRegString(kKey, "installpath", dir / "inst");
        for (const std::string& f : c.inUse) TheStandIns().filesInUse.insert(dir / "inst" + "\\" + f);
        for (const std::string& f : c.refused) TheStandIns().refuseWritesUnder = dir / "inst" + "\\" + f;
        for (const auto& [f, h] : c.holders) TheStandIns().fileHolders[dir / "inst" + "\\" + f] = h;
        // The programs let go before the second answer: no line then, and nothing is asked.
        TheStandIns().answers = {IDOK, IDYES, IDNO};
        g_whileShown = [&](const StandInBox& box) {
            if (box.caption == "Error") TheStandIns().filesInUse.clear(), TheStandIns().refuseWritesUnder.clear();
        };
        ApplyUpdate(&m_owner, (dir / "stage").c_str());
        ASSERT_EQ(TheStandIns().boxes.size(), 2u);
        const std::string base = FailureText(dir / "stage", dir / "inst");
        const std::string text = TheStandIns().boxes[1].text;
        std::string expected = base;
        if (!c.line.empty()) expected.insert(base.size() - strlen("\n\nTry again?"), "\n\n" + c.line);
        if (c.inUse.size() == 2) {
            std::string a = "ORVEX Viewer (orvex.exe)", b = "Notepad (notepad.exe)";
            std::string line1 = "\n\nIn use by: " + a + ", " + b, line2 = "\n\nIn use by: " + b + ", " + a;
            size_t at = base.size() - strlen("\n\nTry again?");
            EXPECT_TRUE(text == std::string(base).insert(at, line1) || text == std::string(base).insert(at, line2))
                << text;
        } else {
            EXPECT_EQ(text, expected);
        }
        std::vector<std::string> asked;
        for (const std::string& f : c.inUse) asked.push_back(dir / "inst" + "\\" + f);
        std::vector<std::string> queried = TheStandIns().holderQueries;
        std::sort(queried.begin(), queried.end());
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(queried, asked) << "only the files in use, once, by the first attempt";
        EXPECT_EQ(Snapshot(dir / "inst"), Sorted({"bin/", "bin/orvex.exe=new exe", "data/", "data/core.dat=new"}));
    }
}
