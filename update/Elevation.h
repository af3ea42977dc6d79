// Update mode on an installation that this user may not write: after an attempt that was
// refused, the run starts itself again with the verb runas and waits for that relaunch, which
// does the rest of the update. The relaunch knows itself by a named object that the waiting
// run holds: the token cannot tell, since runas may give a limited token again.
#pragma once
#include "CString.h"
#include "TreeWalk.h"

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
    explicit CUpdateElevation(const char* pszStagingFolder);

    // A relaunch shows no notice: the user has just seen it.
    BOOL IsRelaunch() const { return m_bRelaunch; }
    // What the walks of this run may trust. The relaunch walks only the very folder that the
    // waiting run named, by its handle's final path; an elevated one copies only regular files
    // with one link.
    WalkRules Rules() const;

    struct Step {
        BOOL bStartMainProgram;  // now, by this run
        BOOL bAsk;               // show "Try again?"
    };
    // After each attempt: decides, and when the table says so asks for the relaunch and waits
    // for it to end.
    Step AfterAttempt(BOOL bCopied);

private:
    RunasResult Relaunch();

    const char* m_pszStagingFolder;
    CString m_strFinalPath;  // in a relaunch: the folder as the waiting run named it
    char m_szMark[48];
    bool m_bElevated;
    bool m_bRelaunch;
    bool m_bRelaunchUpdated;
};

// The process's exit status in update mode: 1 for a relaunch that did not update, else 0.
// The waiting run reads it from its relaunch.
int UpdateExitStatus();
