// Update mode on an installation that this user may not write: after an attempt that was
// refused, the run starts itself again with the verb runas and waits for that relaunch, which
// does the rest of the update. The relaunch knows itself by a named object that the waiting
// run holds: the token cannot tell, since runas may give a limited token again.
#pragma once
#include "CString.h"
#include "TreeWalk.h"
#include "UpdateLock.h"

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

// Once the staging tree lies over the installation: who removes the staging folder, and how
// bin\orvex.exe is started. The relaunch removes nothing that its user can change, and no
// elevated token starts the program.
enum ProgramStart {
    kProgramNone,         // not by this run
    kProgramThisRun,      // by this run, with its own token
    kProgramAtUserLevel,  // by this run, with the token of the user's desktop
};
struct FinishCase {
    bool bByRelaunch;  // this run's relaunch did the copy and reported it
    bool bRelaunch;    // this run is a relaunch
    bool bElevated;
    bool bLinked;      // the elevated token has a limited one linked to it (UAC)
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
// denied kept for the decision after the attempt.
void RecordFailedEntry(const char* pszOperation, const char* pszPath, DWORD dwError, const char* pszShown = nullptr);

// This run's part in an update that may need elevation.
class CUpdateElevation {
public:
    // The lock is handed over to the relaunch while it runs.
    CUpdateElevation(const char* pszStagingFolder, CUpdateLock& lock);

    // A relaunch shows no notice: the user has just seen it.
    BOOL IsRelaunch() const { return m_bRelaunch; }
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
    // for it to end.
    Step AfterAttempt(BOOL bCopied, const char* pszInstallPath);

private:
    RunasResult Relaunch();

    const char* m_pszStagingFolder;
    CString m_strFinalPath;  // in a relaunch: the folder as the waiting run named it
    CUpdateLock& m_lock;
    char m_szMark[48];
    bool m_bElevated;
    bool m_bLinked;
    bool m_bRelaunch;
    bool m_bRelaunchUpdated;
};

// The process's exit status in update mode: 1 for a relaunch that did not update, else 0.
// The waiting run reads it from its relaunch.
int UpdateExitStatus();
