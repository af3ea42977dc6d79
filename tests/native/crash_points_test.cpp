// The update cut off or failed at every call of the folder layer that may change the file
// system, one at a time, on a small installation: each state is checked name by name, and so
// is the run after it. A stop ends a child process at once, as a kill or a power cut ends the
// launcher; a failure makes that one call fail with an error, and the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CrashPoints.h"

namespace {
using namespace crash;

class CrashPoints : public ::testing::Test {
protected:
    void SetUp() override {
        TempDir dir;
        BuildFixture(dir.Path());
        m_versions = {Parse(Snapshot(dir / "inst")), Parse(Snapshot(dir / "stage"))};
        m_stage = Snapshot(dir / "stage");
        m_queries = QueriesOfAWholeRun(dir.Path());
        ASSERT_FALSE(m_queries.empty());
        ASSERT_EQ(Snapshot(dir / "inst"), AsTree(m_versions.New())) << "the run without a stop updates";
    }
    void TearDown() override { ResetStandIns(); }

    // What the installation breaks after a stop or a failure, as "missing a, torn b".
    std::string BreaksOf(const std::string& root) const {
        return Joined(Breaks(m_versions, Parse(Snapshot(root + "/inst"))));
    }
    // Whether the run left exactly the new version and no staging folder; else what it left.
    std::string NotFinished(const std::string& root) const {
        std::vector<std::string> out;
        Tree now = Snapshot(root + "/inst");
        if (now != AsTree(m_versions.New())) out.push_back("installation " + ::testing::PrintToString(now));
        if (access((root + "/stage").c_str(), F_OK) == 0) out.push_back("staging folder kept");
        return Joined(out);
    }
    // A staging folder that is no longer whole while the installation is not yet wholly new.
    std::string StagingCutEarly(const std::string& root) const {
        if (access((root + "/stage").c_str(), F_OK) == 0 && Snapshot(root + "/stage") == m_stage) return "";
        return WithoutOurs(Parse(Snapshot(root + "/inst"))) == m_versions.New() ? ""
                                                                              : "staging folder cut before the update was in";
    }
    // Adds what went wrong at a point to its one line.
    static void Note(std::vector<std::string>& lines, const std::string& point, const std::string& what,
                     const std::string& problem) {
        if (problem.empty()) return;
        if (lines.empty() || lines.back().rfind(point + ": ", 0) != 0)
            lines.push_back(point + ": " + what + ": " + problem);
        else
            lines.back() += "; " + what + ": " + problem;
    }
    static std::string Report(const std::vector<std::string>& lines, size_t nPoints) {
        std::string out = std::to_string(lines.size()) + " findings over " + std::to_string(nPoints) + " points:";
        for (const std::string& line : lines) out += "\n  " + line;
        return out;
    }

    Versions m_versions;
    Tree m_stage;
    std::vector<std::string> m_queries;  // every query of a whole run, in order
};

// After a stop at any point: every name that was there is there, whole, old or new, and
// nothing else is there but the update's own files and files of ours. The same command then
// leaves exactly the new version; and a next run that fails (a staged file held, or an
// installation file in use) and is answered No keeps every name, before the run after it
// finishes.
TEST_F(CrashPoints, EveryStopLeavesEachNameOldOrNewAndTheNextRunFinishes) {
    // The next runs that fail, answered No, each on a state of its own.
    const struct {
        const char* pszWhat;
        void (*pfnRun)(const std::string& root, const std::string& rel);
        const char* pszFile;
    } kFailingRuns[] = {
        {"after a next run that failed with a staged file held", RunWithStagedFileHeld, "bin/orvex.exe"},
        {"after a next run that failed with a file in use", RunWithTargetInUse, "readme.txt"},
    };
    std::vector<std::string> lines;
    int n = 1;
    for (;; n++) {
        TempDir direct;
        BuildFixture(direct.Path());
        std::string stop;
        int nStatus = RunStoppedAt(direct.Path(), n, &stop);
        if (nStatus == kCompleted) break;
        std::string point = "stop " + std::to_string(n) + " (" + stop + ")";
        if (nStatus != kStopped) {
            Note(lines, point, "the run", "ended with status " + std::to_string(nStatus));
            continue;
        }
        Note(lines, point, "after the stop", BreaksOf(direct.Path()));
        Note(lines, point, "after the stop", StagingCutEarly(direct.Path()));
        RunClean(direct.Path());
        Note(lines, point, "after the next run", NotFinished(direct.Path()));

        for (const auto& failing : kFailingRuns) {
            TempDir held;
            BuildFixture(held.Path());
            std::string again;
            ASSERT_EQ(RunStoppedAt(held.Path(), n, &again), kStopped);
            failing.pfnRun(held.Path(), failing.pszFile);
            Note(lines, point, failing.pszWhat, BreaksOf(held.Path()));
            RunClean(held.Path());
            Note(lines, point, std::string(failing.pszWhat) + ", then another", NotFinished(held.Path()));
        }
        ASSERT_LE((size_t)n, 4 * m_queries.size()) << "the stops do not come to an end";
    }
    EXPECT_EQ((size_t)n, m_queries.size() + 1) << "a stopped run makes the queries of a whole run";
    EXPECT_TRUE(lines.empty()) << Report(lines, (size_t)n - 1);
}

// A failure at any point: the attempt puts everything back or has put everything in; after
// No, the installation is the old version or the new one (files of ours aside), and with the
// old one the staging folder is whole and the read-only file is still read-only. The next run
// finishes.
TEST_F(CrashPoints, EveryFailureLeavesTheOldOrTheNewVersionAndTheNextRunFinishes) {
    std::vector<std::string> lines;
    for (size_t n = 1; n <= m_queries.size(); n++) {
        TempDir dir;
        BuildFixture(dir.Path());
        RunFailingAt(dir.Path(), (int)n, EIO);
        std::string point = "failure " + std::to_string(n) + " (" + m_queries[n - 1] + ")";
        Note(lines, point, "after No", BreaksOf(dir.Path()));
        Entries now = WithoutOurs(Parse(Snapshot(dir / "inst")));
        if (now == m_versions.old) {
            if (Snapshot(dir / "stage") != m_stage) Note(lines, point, "old version", "staging folder not whole");
            if (ModeOf(dir / "inst/" + kReadOnly) != 0444) Note(lines, point, "old version", "read-only file changed");
        } else if (now != m_versions.New()) {
            Note(lines, point, "after No", "neither the old version nor the new one");
        }
        // A run that has put the update in and removed the staging folder leaves nothing
        // for the next one to do: a file of ours that it could not remove stays, logged.
        if (access((dir / "stage").c_str(), F_OK) != 0 && now == m_versions.New()) continue;
        RunClean(dir.Path());
        Note(lines, point, "after the next run", NotFinished(dir.Path()));
    }
    EXPECT_TRUE(lines.empty()) << Report(lines, m_queries.size());
}
}  // namespace
