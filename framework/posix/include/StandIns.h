// Test control over the native build's stand-ins for the registry, the shell,
// process creation, message boxes and the command line.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DiskSpace.h"
#include "RunAs.h"
#include "WinApi.h"

struct StandInRegValue {
    DWORD dwType;
    std::string data;  // the raw bytes, terminator included where the writer stored one
};

struct StandInBox {
    HWND hwndOwner;
    std::string text;
    std::string caption;
    UINT nType;
    size_t nWindowsUp = 0;  // waiting windows up while the box showed
};

// A listing of CFileFind that ends early: after nEntries entries other than "." and ".."
// (0: before the first one), with nError as the system's error (0: as if no entry were left).
struct StandInListingEnd {
    int nEntries;
    int nError;
};

struct StandIns {
    // GetCommandLineA's answer; null stands for a process without one.
    const char* pszCommandLine = nullptr;

    // Keys as "HKLM\\path" or "HKCR\\path", compared case-insensitively; value "" is the default value.
    std::map<std::string, std::map<std::string, StandInRegValue>> registry;
    // Keys of the 64-bit view, which only KEY_WOW64_64KEY opens; registry is the 32-bit one.
    std::map<std::string, std::map<std::string, StandInRegValue>> registry64;
    // Whether IsWow64Process says that this 32-bit process runs on 64-bit Windows.
    BOOL bWow64 = TRUE;
    std::vector<DWORD> keyAccess;  // the access asked for by every RegOpenKeyExA
    int nOpenKeys = 0;             // keys opened and not yet closed

    // Result of FindExecutableA and of OpenByType for a file; default: no association (2).
    std::function<uintptr_t(const char* pszFile)> findExecutable;
    std::function<uintptr_t(const char* pszFile)> shellExecute;
    // The associated program that FindExecutableA reports: MAX_PATH bytes of it at most, without
    // a terminator when it is longer, as Wine does.
    std::string program = "C:\\stand-in\\viewer.exe";

    // CreateProcessA: every command line asked for, and whether it succeeds (a failure sets
    // errno to ENOENT, as the system's ERROR_FILE_NOT_FOUND).
    std::vector<std::string> processes;
    std::function<bool(const char* pszCommandLine)> createProcess;
    DWORD dwNextProcessId = 1000;

    // Message boxes shown, and the answers to give in turn; when none is left, IDOK.
    std::vector<StandInBox> boxes;
    std::deque<int> answers;

    // Elevation: whether this process counts as elevated; the named objects held, by this run
    // or another; what a start with runas answers (0: started; unset: ERROR_CANCELLED), and
    // the exit code of the process it started.
    BOOL bElevated = TRUE;
    // Whether that token has a limited one linked to it (UAC).
    BOOL bLinkedToken = FALSE;
    // The parent process as LookAtParent finds it (none, by default), and whether it still
    // runs when asked later; unset: as it was found.
    ParentFacts parent = {FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, ERROR_NOT_FOUND};
    std::function<BOOL()> parentRunning;
    // Whether the thread acts with the parent's token now (ActAsUser); every open of a CFolder
    // and of the run log records it (see opens).
    BOOL bActingAsUser = FALSE;
    int nUserStretches = 0;  // how often the thread took the user's token
    // "user:<path>" or "self:<path>" for each open, in order.
    std::vector<std::string> opens;
    // What a start through the desktop's shell answers (unset: ERROR_NOT_FOUND, no shell of
    // this user), and the exit code of the run that it started.
    std::function<DWORD(const char* pszParameters)> restartThroughShell;
    DWORD dwRestartExitCode = 0;
    std::set<std::string> marks;
    std::set<std::string> claimed;  // those of the marks that ClaimMark made (their release is not a call)
    // Names that ClaimMark cannot make, with the errno that it then gives: EACCES for an object
    // of another account, which this process may not open (MarkHeld finds it held); any other
    // as where the system has no such namespace for this process.
    std::map<std::string, int> refusedMarks;
    std::function<DWORD(const char* pszParameters)> startElevated;
    DWORD dwElevatedExitCode = 0;
    // A folder below which every file copy is refused with EACCES, as for a user who may only
    // read there (the native tests run as root, whom nothing refuses); empty: none.
    std::string refuseWritesUnder;
    // A fault for the file calls of the copy: asked with the call's name ("make-folder",
    // "write-new", "write-new-data" after the data is written, "check", "rename" with the path
    // renamed from, "rename-replace" of a rename over a file, "link" with the path linked,
    // "journal-write", "journal-delete", "delete" of an entry through its handle) and the POSIX path; a nonzero errno fails that call with it.
    std::function<int(const std::string& call, const std::string& path)> fileFault;
    // Whether the POSIX form of a replacing rename is answered as Wine 8 answers it (error 1),
    // and whether the volume makes no hard links (error 50, as FAT answers).
    // Where a journal's write stops as a kill would stop it: the bytes kept of the journal at
    // that path, which the write then fails with EINTR; -1: it runs whole.
    std::function<int(const std::string& path)> journalCut;
    BOOL bNoPosixRename = FALSE;
    BOOL bNoHardLinks = FALSE;
    // Files, by the path that the copy is given, that another program has open: the check of
    // one before its move fails with ETXTBSY, as the system's sharing violation.
    std::set<std::string> filesInUse;
    // The paths whose volumes were flushed (FlushVolumeOf), in order.
    std::vector<std::string> flushedVolumes;
    // The clock of GetTickCount, in milliseconds; it moves only when a test moves it.
    DWORD dwTickCount = 0;
    // Called for each file that work under a CProgressWnd reports, before the window's turn.
    std::function<void()> whileWorking;
    // Whether a CProgressWnd can be shown; when not, its one attempt is recorded all the same.
    bool progressWindow = true;
    // The end of the session, as the system brings it to the window of a CProgressWnd::Run:
    // asked (WM_QUERYENDSESSION) once the work has reported nAfterFiles files, or once it has
    // ended with -1; then, when the window lets it or the user ends it anyway (bForced), ended
    // (WM_ENDSESSION), and whenSessionEnded is the moment at which the system would end the
    // process. With it set, the work runs on a second thread as on Windows, the window shows
    // as that Run's window does (at once when it holds the session), and the window's turns
    // come from that loop alone; recorded as "session:allowed" or "session:refused", then
    // "session:wait:<ms>" for a wait for the work and "session:ended:<work ended|work runs>".
    struct SessionEnd {
        int nAfterFiles;
        bool bForced;
    };
    bool bSessionEnds = false;
    SessionEnd sessionEnd = {0, false};
    std::function<void()> whenSessionEnded;
    // The waiting windows of CProgressWnd::ShowWaiting that are up, and the owner window given
    // to each start with runas.
    std::set<HWND> windowsUp;
    std::vector<HWND> runasOwners;
    // The Restart Manager's answer: the programs (application name, program file) that hold
    // a file, by its path; a file not here is held by none that it knows.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> fileHolders;
    std::vector<std::string> holderQueries;  // every path asked about, in order
    // KnownFolderPath's answers, by KnownFolder; one not here is a folder that the system
    // gives no path for.
    std::map<int, std::string> knownFolders;

    // Short 8.3 names of entries of CFileFind's listings, by their own names: a pattern also
    // matches an entry by its short name, as on a volume that makes them.
    std::map<std::string, std::string> shortNames;

    // Listings that end early, by the folder that the pattern names, as a POSIX path.
    std::map<std::string, StandInListingEnd> listingEnds;

    // What a CFolder's listing says of an entry instead of what POSIX shows, by its POSIX path:
    // its id (0 or all ones: none, as some file systems list), and a reparse tag, as on a volume
    // with deduplicated, compressed or cloud files, links and mount points.
    std::map<std::string, DWORD64> listedIds;
    std::map<std::string, DWORD> reparseTags;

    // Called with an entry's POSIX path just before a CFolder opens it (by its path, or
    // relative to its folder) or makes it, and before one deletes it: a test's moment to swap
    // the entry for something else.
    std::function<void(const std::string& path)> beforeEntryUse;

    // An errno that a CFolder's open of an entry ("open"), its delete ("delete") or its copy
    // ("copy") fails with instead of the call, by the entry's POSIX path; 0: the call runs.
    // Another program's hold on an entry, which POSIX cannot show.
    std::function<int(const std::string& path, const char* pszCall)> entryFault;
    // Every PauseFor in order (each also moves dwTickCount), and a test's moment after each.
    std::vector<DWORD> pauses;
    std::function<void()> whilePausing;

    // How many TryAllocate calls succeed before memory runs out; -1: all of them.
    int nAllocationsLeft = -1;

    // ReadVolumeSpace's answer for a folder, when set; otherwise statvfs answers.
    std::function<VolumeSpace(const std::string& folder)> volumeSpace;

    // The system's environment variables, which ExpandSystemVariables alone reads (the
    // process's environment is getenv's), by name; and its failure, when not 0.
    std::map<std::string, std::string> systemVariables;
    DWORD dwSystemVariablesError = 0;

    // Whether a byte leads a double-byte character, as in code page 932; unset: UTF-8.
    std::function<bool(unsigned char c)> leadByte;

    // The run log's lines, without their time (framework/posix/Log.cpp).
    std::vector<std::string> log;

    // The UserRight bits that the user of a waiting first run holds on an entry, by its POSIX
    // path, as AccessCheck would answer with that user's token; a path not here grants none.
    std::map<std::string, UINT> userRights;

    // Every stand-in call in order, e.g. "box:Update", "reg-open:HKLM\\Software\\Volcor\\ORVEX" (with
    // "|64" for the 64-bit view),
    // "find:a.qxb|", "shell:open:a.qxb", "run:<command line>", "quit:0", "mark-hold:<name>",
    // "mark-taken:<name>" (a claim refused: another run holds the object; a claim that succeeds
    // only joins the marks), "restart:<parameters>" (through the desktop's shell),
    // "runas:<parameters>", "wait:<exit code>", "mark-release:<name>",
    // "progress:show" (framework/posix/ProgressWnd.cpp), "rights:<POSIX path>" (a question of
    // the user's rights on a folder as reached), "rights-of-link:<POSIX path>" (on a link itself).
    std::vector<std::string> calls;
};

StandIns& TheStandIns();
void ResetStandIns();
// Sets a value as Windows stores a string: its bytes and one zero byte.
void SetRegString(const std::string& key, const std::string& name, const std::string& text, DWORD dwType = REG_SZ);
