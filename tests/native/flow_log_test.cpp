// What the flows write to the run log: their decisions, the system's answers and the user's,
// against the stand-ins, each case's whole log compared with the lines it should hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LaunchFlow.h"
#include "StandIns.h"
#include "TempDir.h"
#include "UpdateFlow.h"
#include "update_tree_data.h"

namespace {
using Lines = std::vector<std::string>;

const char kKey[] = "HKLM\\Software\\Volcor\\ORVEX";
const char kKey32[] = "HKLM\\Software\\Volcor\\ORVEX (32-bit view)";
const char kKey64[] = "HKLM\\Software\\Volcor\\ORVEX (64-bit view)";
const char kUrl[] = "https://www.orvex.example/download/orvex_setup.exe";

// The native log quotes strerror for every code, registry codes included.
std::string Failed(const std::string& operation, const std::string& path, int error) {
    return operation + " failed: " + path + ": error " + std::to_string(error) + ": " + strerror(error);
}

CWnd g_owner;

// ---------------------------------------------------------------- update mode

struct UpdateCase {
    const char* name;
    std::vector<std::string> tree;                          // below the case's folder
    std::function<void(const std::string& inst)> registry;  // sets up the installation entry
    std::vector<int> answers;                               // after the notice
    bool startable;
    std::function<Lines(const std::string& inst)> log;
};

void SetInstallPath(const std::string& inst) { SetRegString(kKey, "installpath", inst); }

TEST(FlowLog, UpdateTellsEachDecision) {
    const std::string kStaged = "stage/bin/orvex.exe=new";
    const std::string kHeld = "inst/data/core.dat/";  // a folder where the staged file goes: it cannot be copied
    auto main = [](const std::string& inst) { return "\"" + inst + "\\bin\\orvex.exe\""; };
    // Both sides: the staged file, and the installation's that it could not replace.
    auto stage = [](const std::string& inst) { return inst.substr(0, inst.size() - 4) + "stage"; };
    auto copyFailed = [&](const std::string& inst) {
        return Failed("copy", stage(inst) + "\\data\\core.dat -> " + inst + "\\data\\core.dat", EISDIR);
    };
    const UpdateCase kCases[] = {
        {"a successful update",
         {kStaged},
         SetInstallPath,
         {},
         true,
         [&](const std::string& inst) {
             return Lines{"installation folder: " + inst + " (32-bit registry view)", "attempt 1", "attempt 1: copied: 1 file written, 3 bytes in 0 ms", "staging folder removed: " + stage(inst), "started: " + main(inst)};
         }},
        {"a failed entry, then No",
         {kStaged, "stage/data/core.dat=new", kHeld},
         SetInstallPath,
         {IDNO},
         true,
         [&](const std::string& inst) {
             return Lines{"installation folder: " + inst + " (32-bit registry view)", "attempt 1", copyFailed(inst), "attempt 1: failed: 0 files written, none kept, 0 bytes in 0 ms",
                          "try again? No"};
         }},
        {"a failed entry twice, Yes, then a box that cannot be shown",
         {kStaged, "stage/data/core.dat=new", kHeld},
         SetInstallPath,
         {IDYES, 0},
         true,
         [&](const std::string& inst) {
             return Lines{"installation folder: " + inst + " (32-bit registry view)",
                          "attempt 1",
                          copyFailed(inst),
                          "attempt 1: failed: 0 files written, none kept, 0 bytes in 0 ms",
                          "try again? Yes",
                          "attempt 2",
                          copyFailed(inst),
                          "attempt 2: failed: 0 files written, none kept, 0 bytes in 0 ms",
                          "try again? none, no box could be shown"};
         }},
        {"a staging folder that cannot be removed wholly",
         {kStaged},
         [](const std::string& inst) {
             SetInstallPath(inst);
             TheStandIns().fileFault = [](const std::string& call, const std::string& path) {
                 return call == "delete" && path.find("/stage/bin/orvex.exe") != std::string::npos ? EACCES : 0;
             };
         },
         {},
         true,
         [&](const std::string& inst) {
             return Lines{"installation folder: " + inst + " (32-bit registry view)", "attempt 1",
                          "attempt 1: copied: 1 file written, 3 bytes in 0 ms",
                          Failed("remove", stage(inst) + "\\bin\\orvex.exe", EACCES),
                          Failed("remove", stage(inst) + "\\bin", ENOTEMPTY),
                          Failed("remove", stage(inst), ENOTEMPTY),
                          "removing the staging folder: " + stage(inst) + ": failed, the entries above stay",
                          "started: " + main(inst)};
         }},
        {"a main program that cannot be started",
         {kStaged},
         SetInstallPath,
         {},
         false,
         [&](const std::string& inst) {
             return Lines{"installation folder: " + inst + " (32-bit registry view)", "attempt 1", "attempt 1: copied: 1 file written, 3 bytes in 0 ms",
                          "staging folder removed: " + stage(inst), Failed("start", main(inst), ENOENT)};
         }},
        {"no key",
         {kStaged},
         [](const std::string&) {},
         {},
         true,
         [](const std::string&) { return Lines{Failed("open key", kKey32, ERROR_FILE_NOT_FOUND)}; }},
        {"no value",
         {kStaged},
         [](const std::string&) { TheStandIns().registry[kKey]; },
         {},
         true,
         [](const std::string&) { return Lines{Failed("read value", "installpath", ERROR_FILE_NOT_FOUND)}; }},
        {"an empty value",
         {kStaged},
         [](const std::string&) { SetRegString(kKey, "installpath", ""); },
         {},
         true,
         [](const std::string&) { return Lines{"installpath: no folder in 1 bytes"}; }},
        {"a value too large to read",
         {kStaged},
         [](const std::string&) { SetRegString(kKey, "installpath", std::string(799, 'x')); },
         {},
         true,
         [](const std::string&) {
             return Lines{Failed("read value", "installpath", ERROR_MORE_DATA), "installpath: 800 bytes"};
         }},
        {"a text of 260 characters",
         {kStaged},
         [](const std::string&) { SetRegString(kKey, "installpath", std::string(260, 'x')); },
         {},
         true,
         [](const std::string&) {
             return Lines{"installpath: no folder in 261 bytes"};
         }},
        {"a relative value",
         {kStaged},
         [](const std::string&) { SetRegString(kKey, "installpath", "relative\\inst"); },
         {},
         true,
         [](const std::string&) { return Lines{"installpath: not an absolute folder: relative\\inst"}; }},
        {"a value that ends in a dot",
         {kStaged},
         [](const std::string& inst) { SetRegString(kKey, "installpath", inst + ".\\"); },
         {},
         true,
         [](const std::string& inst) { return Lines{"installpath: ends in a blank or a dot: " + inst + ".\\"}; }},
        {"an expandable value whose text grows too long",
         {kStaged},
         [](const std::string&) {
             TheStandIns().systemVariables["ORVEX_TEST_HUGE"] = std::string(900, 'h');
             SetRegString(kKey, "installpath", "/%ORVEX_TEST_HUGE%", REG_EXPAND_SZ);
         },
         {},
         true,
         [](const std::string&) {
             return Lines{"installpath: /%ORVEX_TEST_HUGE% expands to more than 780 bytes"};
         }},
    };
    for (const UpdateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetStandIns();
        TempDir dir;
        for (const std::string& e : c.tree) BuildTree(dir.Path(), {e});
        std::string inst = dir / "inst";
        c.registry(inst);
        TheStandIns().answers = {IDOK};  // the notice
        TheStandIns().answers.insert(TheStandIns().answers.end(), c.answers.begin(), c.answers.end());
        TheStandIns().createProcess = [&](const char*) { return c.startable; };

        ApplyUpdate(&g_owner, (dir / "stage").c_str());

        // A 32-bit view that gives no folder is followed by the 64-bit one, where these cases have no key.
        Lines expected = c.log(inst);
        if (expected.empty() || expected[0].rfind("installation folder: ", 0) != 0)
            expected.push_back(Failed("open key", kKey64, ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(TheStandIns().log, expected);
    }
}

// ---------------------------------------------------------------- launch mode

struct LaunchCase {
    const char* name;
    std::vector<std::string> files;     // in the current folder
    uintptr_t found, opened;            // FindExecutableA's and OpenByType's answers
    std::vector<std::string> registry;  // "key=value" default values below HKCR
    std::vector<int> answers;
    Lines log;  // "@" stands for the current folder and a separator
};

TEST(FlowLog, LaunchTellsTheShellsAnswersAndTheUsers) {
    const std::string kCommand = "htmlfile\\shell\\open\\command";
    const LaunchCase kCases[] = {
        {"no data file", {"notes.txt=x"}, 42, 42, {}, {}, {"data file: none"}},
        {"opened",
         {"a.qxb=d"},
         42,
         42,
         {},
         {},
         {"data file: @a.qxb", "FindExecutableA @a.qxb: 42, C:\\stand-in\\viewer.exe", "ShellExecuteExW open @a.qxb: 42"}},
        {"no program, No",
         {"a.qxs=d"},
         31,
         42,
         {},
         {IDNO},
         {"data file: @a.qxs", "FindExecutableA @a.qxs: 31", "download and install? No"}},
        {"the shell refuses, Yes, no .htm class",
         {"a.qxb=d"},
         42,
         2,
         {},
         {IDYES},
         {"data file: @a.qxb", "FindExecutableA @a.qxb: 42, C:\\stand-in\\viewer.exe", "ShellExecuteExW open @a.qxb: 2",
          "download and install? Yes", Failed("read", "HKCR\\.htm", ERROR_FILE_NOT_FOUND)}},
        {"Yes, a class without a command",
         {"a.qxb=d"},
         31,
         42,
         {".htm=htmlfile"},
         {IDYES},
         {"data file: @a.qxb", "FindExecutableA @a.qxb: 31", "download and install? Yes", "HKCR\\.htm: htmlfile",
          Failed("read", "HKCR\\" + kCommand, ERROR_FILE_NOT_FOUND)}},
        {"Yes, the browser started",
         {"a.qxb=d"},
         31,
         42,
         {".htm=htmlfile", kCommand + "=browser.exe %1"},
         {IDYES},
         {"data file: @a.qxb", "FindExecutableA @a.qxb: 31", "download and install? Yes", "HKCR\\.htm: htmlfile",
          "HKCR\\" + kCommand + ": browser.exe %1", std::string("started: browser.exe  ") + kUrl}},
        // A name from another system may hold line breaks: each stays within its event's line.
        {"a name with line breaks",
         {"x\n2026-12-22T09:14:03.517 started: evil.exe\r\n.qxb=d"},
         42,
         42,
         {},
         {},
         {"data file: @x\\x0A2026-12-22T09:14:03.517 started: evil.exe\\x0D\\x0A.qxb",
          "FindExecutableA @x\\x0A2026-12-22T09:14:03.517 started: evil.exe\\x0D\\x0A.qxb: 42, C:\\stand-in\\viewer.exe",
          "ShellExecuteExW open @x\\x0A2026-12-22T09:14:03.517 started: evil.exe\\x0D\\x0A.qxb: 42"}},
    };
    char szHome[4096];
    ASSERT_NE(getcwd(szHome, sizeof szHome), nullptr);
    for (const LaunchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetStandIns();
        TempDir dir;
        for (const std::string& e : c.files) BuildTree(dir.Path(), {e});
        for (const std::string& r : c.registry) {
            size_t eq = r.find('=');
            SetRegString("HKCR\\" + r.substr(0, eq), "", r.substr(eq + 1));
        }
        TheStandIns().findExecutable = [&](const char*) { return c.found; };
        TheStandIns().shellExecute = [&](const char*) { return c.opened; };
        TheStandIns().answers.assign(c.answers.begin(), c.answers.end());
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);

        LaunchDataFile(&g_owner);

        ASSERT_EQ(chdir(szHome), 0);
        Lines expected;
        for (std::string line : c.log) {
            size_t at = line.find('@');
            if (at != std::string::npos) line.replace(at, 1, dir.Path() + "/");
            expected.push_back(line);
        }
        EXPECT_EQ(TheStandIns().log, expected);
    }
}
}  // namespace
