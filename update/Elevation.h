// Update mode on an installation that this user may not write: after an attempt that was
// refused, the run starts itself again with the verb runas and waits for that relaunch, which
// does the rest of the update. An elevated relaunch knows itself by what the system says: its
// token, and its parent process, which must be a run of this same program that still waits.
// Only a run that is not elevated under UAC also goes by the named object that the waiting run
// holds, so that a relaunch that runas gave a limited token again never asks again.
#pragma once
#include "CString.h"
#include "RunAs.h"
#include "TreeWalk.h"
#include "UpdateLock.h"
#include "UpdateStatus.h"

class CStagingHold;

enum RunKind {
    kRunFirst,     // it updates, and may ask for elevation
    kRunRelaunch,  // it does the update of the waiting run that started it
    kRunAlone,     // elevated under UAC with no waiting run of its own: it updates nothing
};
struct RunCase {
    bool bElevated;
    bool bLinked;         // the elevated token has a limited one linked to it (UAC)
    bool bWaitingParent;  // the parent process is a waiting run of this program (asked only when both above)
    bool bMarkHeld;       // the waiting run's object is held (asked only otherwise)
};
// The decision table. An elevated token with a linked one updates only as the relaunch of its
// parent, whatever the object says: any process of the user can close that.
RunKind DecideRun(const RunCase& c);
// Why the parent that LookAtParent found is no waiting run of this program; null when it is one.
const char* WhyNotWaiting(const ParentFacts& f);
// Whether the run log is opened with the user's rights: in a relaunch whose user is the asking
// user's account. One whose elevated account is another (a password typed at the prompt) keeps
// its log in that account's own temp folder, which the asking user cannot change.
BOOL LogsWithUsersRights();
// What this run is; asked first before the run log is opened (a relaunch opens it with its
// user's rights). The parent is looked at once in a process (LookAtParent), so later calls agree.
RunKind IdentifyRun(const char* pszStagingFolder);

enum AttemptResult {
    kAttemptCopied,  // every entry was copied
    kAttemptDenied,  // failed, and some entry was refused as access denied
    kAttemptFailed,  // failed otherwise
};
enum RunasResult { kRunasStarted, kRunasCancelled, kRunasFailed };
enum MainProgramStarter {
    kStartNone,           // no one, this time
    kStartThisRun,        // this run, now
    kStartAfterRelaunch,  // this run, once its relaunch has reported the update done
};

struct ElevationCase {
    bool bElevated;
    AttemptResult eAttempt;
    bool bRelaunch;       // this run was started by a run that waits for it
    RunasResult eRunas;   // what asking for elevation gave; read only where the run asks
};
struct ElevationOutcome {
    bool bRelaunch;  // ask for elevation: start this program again with runas
    bool bBox;       // "Try again?"
    MainProgramStarter eStarter;
};

// The decision table.
ElevationOutcome DecideElevation(const ElevationCase& c);

// Once the staging tree lies over the installation: who removes the staging folder, and
// whether this run starts bin\orvex.exe. A relaunch removes nothing that its user can change and
// starts nothing: its waiting run does both, with the user's own rights.
enum ProgramStart {
    kProgramNone,     // not by this run
    kProgramThisRun,  // by this run, with its own token
};
struct FinishCase {
    bool bByRelaunch;  // this run's relaunch did the copy and reported it
    bool bRelaunch;    // this run is a relaunch
    bool bInside;      // the staging folder lies inside the installation
};
struct FinishOutcome {
    bool bRemove;  // this run removes the staging folder
    ProgramStart eStart;
};
FinishOutcome DecideFinish(const FinishCase& c);

// What the waiting run makes of its relaunch's exit status: 0 updated, 1 not, and anything else
// a relaunch that did not finish (it crashed or was ended), as runas failing; STILL_ACTIVE is
// the answer when its end could not be awaited, so it may still run and is not asked for again.
struct RelaunchEnd {
    RunasResult eRunas;
    bool bUpdated;
};
RelaunchEnd DecideRelaunchEnd(DWORD dwExitCode);

// The relaunch's parameters for a staging folder in its absolute form (CanonicalPath): the
// switch and the folder in quotes. Empty when the relaunch's tokenizer could not give that
// same folder back.
CString RelaunchParameters(const CString& strFolder);
// The staging folder as its open handle names it now (CFolder::FinalPath), links resolved: the
// folder that the relaunch is handed, and must find again; empty when it cannot be opened.
CString StagingFinalPath(const char* pszFolder);
// The name of the object that marks a run waiting for its relaunch on that absolute folder,
// into szName.
void RelaunchMarkName(const CString& strFolder, char (&szName)[48]);

// A walk's failed entry: logged (as pszShown when given), and the first one refused as access
// denied kept for the decision after the attempt, but for one on the staging side: the relaunch
// reaches that side with the user's own rights, so elevation could not help it.
void RecordFailedEntry(const char* pszOperation, const char* pszPath, DWORD dwError, const char* pszShown = nullptr,
                       BOOL bStagingSide = FALSE);

// This run's part in an update that may need elevation.
class CUpdateElevation {
public:
    // The lock is handed over to the relaunch while it runs.
    CUpdateElevation(const char* pszStagingFolder, CUpdateLock& lock);

    // A relaunch shows no notice: the user has just seen it.
    BOOL IsRelaunch() const { return m_eKind == kRunRelaunch; }
    // An elevated run under UAC that is no relaunch updates nothing: it starts the launcher again
    // at the user's level, where the desktop's shell allows, and ends with that run's status.
    BOOL IsAlone() const { return m_eKind == kRunAlone; }
    void EndAlone();
    // Before each attempt: an elevated relaunch goes on only while its waiting run still runs.
    BOOL MayGoOn() const;
    // What the walks of this run may trust. The relaunch walks only the very folder that the
    // waiting run named, by its handle's final path; an elevated one copies only regular files
    // with one link.
    WalkRules Rules() const;

    struct Step {
        BOOL bRemove;        // the staging folder, now, by this run
        ProgramStart eStart;  // bin\orvex.exe, now
        BOOL bAsk;           // show "Try again?"
    };
    // After each attempt: decides, and when the table says so asks for the relaunch and waits
    // for it to end. held is the attempt's staging folder: where it lies against the
    // installation, and the final path that the relaunch is handed, are its handle's.
    Step AfterAttempt(BOOL bCopied, const char* pszInstallPath, const CStagingHold& held);

private:
    RunasResult Relaunch(const CStagingHold& held);

    const char* m_pszStagingFolder;
    CString m_strCanonical;  // the folder's absolute text; in a relaunch, as the waiting run named it
    CUpdateLock& m_lock;
    char m_szMark[48];
    RunKind m_eKind;
    bool m_bElevated;
    bool m_bRelaunchUpdated;
};

// The process's exit status (UpdateStatus); a relaunch's is 0 or 1 alone, as its waiting run
// reads it. Launch mode leaves it 0.
int UpdateExitStatus();
// Sets it for the way out that the update took.
void SetUpdateStatus(UpdateStatus eStatus);
