// The end of the session while the update copies, through the stand-in of the progress window,
// whose work then runs on a second thread as on Windows: the window shows from the attempt's
// start, refuses the end while the attempt runs, and when the user ends the session anyway,
// waits for the attempt (within its bound) before the process would be ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "CProgressWnd.h"
#include "CrashPoints.h"

namespace {
using namespace crash;
using Calls = std::vector<std::string>;

// The window's and the session's calls alone.
Calls WindowCalls() {
    Calls out;
    for (const std::string& c : TheStandIns().calls)
        if (c.rfind("progress:", 0) == 0 || c.rfind("session:", 0) == 0) out.push_back(c);
    return out;
}

enum Moment { kAtOnce, kMidway, kAfterTheWork };

struct SessionCase {
    const char* pszCase;
    Moment moment;
    bool bForced;   // the user ends the session anyway
    bool bOutlast;  // the attempt does not end within the wait: held at its first rename
    Calls session;  // what the window answers and does
};

const std::string kWait = "session:wait:" + std::to_string(CProgressWnd::kEndSessionWaitMs);

TEST(SessionEnd, TheWindowRefusesWhileTheAttemptRunsAndWaitsForItWhenTheSessionEndsAnyway) {
    const SessionCase kCases[] = {
        {"asked as the attempt starts, the user waits", kAtOnce, false, false, {"session:refused"}},
        {"asked as the attempt starts, ended anyway", kAtOnce, true, false,
         {"session:refused", kWait, "session:ended:work ended"}},
        {"asked midway, the user waits", kMidway, false, false, {"session:refused"}},
        {"asked midway, ended anyway", kMidway, true, false, {"session:refused", kWait, "session:ended:work ended"}},
        {"asked midway, ended anyway, the attempt outlasts the wait", kMidway, true, true,
         {"session:refused", kWait, "session:ended:work runs"}},
        {"asked once the attempt has ended", kAfterTheWork, true, false, {"session:allowed", "session:ended:work ended"}},
    };
    for (const SessionCase& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        TempDir dir;
        BuildFixture(dir.Path());
        Versions versions = {Parse(Snapshot(dir / "inst")), Parse(Snapshot(dir / "stage"))};
        const Tree kStage = Snapshot(dir / "stage");
        ResetStandIns();
        AnswerNoToFailures();
        StandIns& s = TheStandIns();
        s.bSessionEnds = true;
        s.sessionEnd = {c.moment == kAtOnce ? 0 : c.moment == kMidway ? 3 : -1, c.bForced};
        std::atomic<bool> bHeld(c.bOutlast);
        if (c.bOutlast)
            s.fileFault = [&](const std::string& call, const std::string&) {
                if (call.rfind("rename", 0) == 0)
                    while (bHeld) usleep(100);
                return 0;
            };
        // What the system would leave, were it to end the process as the session ends.
        Tree atEnd, stageAtEnd;
        bool bEnded = false;
        s.whenSessionEnded = [&] {
            bEnded = true;
            atEnd = Snapshot(dir / "inst");
            stageAtEnd = Snapshot(dir / "stage");
            bHeld = false;
        };
        RunUpdate(dir.Path());

        Calls expected = {"progress:show", "progress:0 of 5 files|0"};
        expected.insert(expected.end(), c.session.begin(), c.session.end());
        expected.push_back("progress:hide");
        EXPECT_EQ(WindowCalls(), expected) << "shown as the attempt starts, before any file";
        EXPECT_EQ(bEnded, c.bForced);
        if (c.bForced && !c.bOutlast) {
            EXPECT_EQ(atEnd, AsTree(versions.New())) << "the attempt had put everything in";
            EXPECT_EQ(stageAtEnd, kStage);
        }
        if (c.bOutlast) {
            EXPECT_EQ(Joined(Breaks(versions, Parse(atEnd))), "");
            EXPECT_EQ(stageAtEnd, kStage);
        }
        // Refused or not, the attempt itself went on and the update finished.
        EXPECT_EQ(TheStandIns().processes.size(), 1u);
        EXPECT_EQ(Snapshot(dir / "inst"), AsTree(versions.New()));
        EXPECT_NE(access((dir / "stage").c_str(), F_OK), 0);
    }
    ResetStandIns();
}
}  // namespace
