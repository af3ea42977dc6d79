// What the scenarios of launcher.exe share: its boxes, a fresh scratch folder and registry
// per case, and a run of the launcher that is checked as a whole.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Driver.h"
#include "Files.h"
#include "Paths.h"
#include "Registry.h"
#include "Texts.h"

namespace e2e {

// The texts of the launcher's string table, with each %s filled in by the next of args.
inline std::string Filled(const char* pszFormat, std::initializer_list<std::string> args) {
    std::string out = pszFormat;
    size_t at = 0;
    for (const std::string& arg : args) {
        at = out.find("%s", at);
        if (at == std::string::npos) break;
        out.replace(at, 2, arg);
        at += arg.size();
    }
    return out;
}

inline const Box kMissingFileBox{TEXT_CAPTION_ERROR, TEXT_MISSING_DATA_FILE, {kOk}};
inline const Box kInstallQuestion{TEXT_CAPTION_INSTALL, TEXT_INSTALL_QUESTION, {kYes, kNo}};
inline const Box kNotice{TEXT_CAPTION_UPDATE, TEXT_UPDATE_NOTICE, {kOk}};

// The box after a failed copy, naming the staging folder as given and the installation as
// stored; line: what it adds under its text, with the blank line before it.
inline Box CopyFailureBox(const std::string& staging, const std::string& install, const std::string& line = "") {
    return {TEXT_CAPTION_ERROR, Filled(TEXT_UPDATE_FAILED, {staging, install, line}), {kYes, kNo}};
}

// The same box when the staging folder is not there.
inline Box MissingStagingBox(const std::string& staging, const std::string& install) {
    return CopyFailureBox(staging, install, "\n\n" + Filled(TEXT_STAGING_MISSING, {staging}));
}

// A run of a launcher's file that waits, as a first run waits for its elevated relaunch: that
// file in launch mode in a folder without a data file, at its download box, until it is ended.
// The elevated relaunch that names it as its parent (Plan::parent) takes it for its first run.
class WaitingRun {
public:
    WaitingRun(const std::string& program, const std::string& folder) {
        MakeFolders(folder);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        std::wstring line = L"\"" + Wide(program) + L"\"";
        if (CreateProcessW(Wide(program).c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, Wide(folder).c_str(),
                           &si, &m_pi)) {
            CloseHandle(m_pi.hThread);
            WaitForInputIdle(m_pi.hProcess, 10000);
        }
    }
    ~WaitingRun() { End(); }
    WaitingRun(const WaitingRun&) = delete;
    WaitingRun& operator=(const WaitingRun&) = delete;
    HANDLE Process() const { return m_pi.hProcess; }
    // Ends it, as a first run that the user ends, or that ends while its relaunch runs.
    void End() {
        if (!m_pi.hProcess) return;
        TerminateProcess(m_pi.hProcess, 0);
        WaitForSingleObject(m_pi.hProcess, 10000);
        CloseHandle(m_pi.hProcess);
        m_pi.hProcess = nullptr;
    }

private:
    PROCESS_INFORMATION m_pi = {};
};

class LauncherTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    RegistrySandbox registry;
    const std::string records = scratch / "records.txt";
    const std::string recorder = BinExe("recorder");
    const std::string launcher = BinExe("launcher");
    // Environment variables for the launcher alone.
    std::vector<std::pair<std::string, std::string>> environment;
    // As in Plan: a limited token, and the boxes of what the launcher starts.
    bool limitedToken = true;
    HANDLE parent = nullptr;  // as in Plan: the launcher's parent process
    bool boxesOfStarted = false;
    DWORD runTimeoutMs = Plan().runTimeoutMs;  // for the whole run
    // An update that runs past a second shows its progress window, the one other window allowed;
    // so does a run that waits for its elevated relaunch.
    bool longUpdate = false;
    // As in Plan: the launcher's other windows looked at this often, and what is done after each look.
    DWORD sampleEveryMs = 0;
    std::function<void(HWND, size_t)> afterSample = nullptr;
    // What the run must end with: 1 for a relaunch that did not update.
    DWORD exitCode = 0;

    // The recorder opens the data-file types, with the usual quoted placeholder.
    std::string RegisterDataTypes() {
        std::string command = "\"" + recorder + "\" \"%1\"";
        registry.RegisterDataTypes(command);
        return command;
    }

    // Runs the launcher on an exact command line in a folder and checks what every run must:
    // it ended by itself with exit code exitCode, showed no window but the expected boxes (and the
    // hook that would have seen one did reach it), and the boxes were exactly those expected,
    // in order.
    Outcome RunLauncher(const std::string& commandLine, const std::string& folder, std::vector<Expected> boxes = {},
                        const std::string& program = "") {
        Plan plan;
        plan.program = program.empty() ? launcher : program;
        plan.commandLine = commandLine;
        plan.folder = folder;
        plan.recordFile = records;
        plan.environment = environment;
        plan.limitedToken = limitedToken;
        plan.parent = parent;
        plan.boxesOfStarted = boxesOfStarted;
        plan.runTimeoutMs = runTimeoutMs;
        plan.sampleEveryMs = sampleEveryMs;
        plan.afterSample = afterSample;
        std::vector<Box> expected;
        for (const Expected& e : boxes) expected.push_back(e.box);
        plan.boxes = std::move(boxes);
        Outcome o = RunProgram(plan);
        EXPECT_THAT(o.problems, ::testing::IsEmpty()) << o;
        EXPECT_TRUE(o.ended) << o;
        EXPECT_EQ(o.exitCode, exitCode) << o;
        // Every attempt of an update shows its progress window from its start (only a visible
        // window can hold the session), however short it is: a run that shows the notice, or
        // that is given the update's usual command line (a relaunch), may show it.
        bool bUpdate = std::find(expected.begin(), expected.end(), kNotice) != expected.end() ||
                       commandLine.find(" -install \"") != std::string::npos;
        if (longUpdate || bUpdate)
            EXPECT_THAT(o.otherWindows, ::testing::Each(::testing::Eq("#32770|Update"))) << o;
        else
            EXPECT_THAT(o.otherWindows, ::testing::IsEmpty()) << o;
        EXPECT_TRUE(o.watchedInside) << o;
        EXPECT_EQ(o.boxes, expected) << o;
        // Every box can be found on a desktop: it has a taskbar button.
        EXPECT_THAT(o.boxFindable, ::testing::Each(true)) << o;
        return o;
    }

    std::vector<Record> Records() const { return ReadRecords(records); }
};

}  // namespace e2e
