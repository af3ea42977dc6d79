// Starts a GUI program on an exact command line, watches its windows until it ends, reads
// and answers its message boxes as the test scripts, and reports what happened. Every wait
// is bounded: a program that does not end is killed, and the run reports it.
#pragma once
#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct Button {
    int id;
    std::string text;
    bool operator==(const Button& o) const { return id == o.id && text == o.text; }
};
inline const Button kOk{IDOK, "OK"};
inline const Button kYes{IDYES, "&Yes"};
inline const Button kNo{IDNO, "&No"};

// A message box as the user sees it; buttons from left to right.
struct Box {
    std::string caption;
    std::string text;
    std::vector<Button> buttons;
    bool operator==(const Box& o) const { return caption == o.caption && text == o.text && buttons == o.buttons; }
};
std::ostream& operator<<(std::ostream& os, const Box& box);
std::ostream& operator<<(std::ostream& os, const Button& button);

// A box that the test expects next, and how to answer it.
struct Expected {
    Box box;
    int answer;
    // Runs while the box is up, before it is answered (to look at the state, or let go of a file).
    std::function<void()> beforeAnswer = nullptr;
};

struct Plan {
    std::string program;      // Windows path of the exe, passed as the application name
    std::string commandLine;  // passed exactly as it is
    std::string folder;       // current folder of the program
    std::string recordFile;   // ORVEX_RECORD_FILE for the program and what it starts; may be empty
    std::vector<Expected> boxes;
    // Environment variables for the program alone (e.g. TMP); the driver keeps its own.
    std::vector<std::pair<std::string, std::string>> environment;
    // Start the program with the limited token linked to the driver's own (GetTokenInformation
    // with TokenLinkedToken, DuplicateTokenEx, CreateProcessAsUserW), as a program that a user
    // starts under UAC; Wine gives every process a full one.
    bool limitedToken = true;
    // The program's parent process, as Windows makes the run that asked for elevation the
    // parent of the elevated one (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS); null: the driver.
    HANDLE parent = nullptr;
    // Also read and answer the boxes of the programs that it starts (those in its job), in the
    // one order in which they show.
    bool boxesOfStarted = false;
    DWORD boxTimeoutMs = 15000;    // for each expected box to show
    DWORD runTimeoutMs = 30000;    // for the whole run
    DWORD drainTimeoutMs = 15000;  // for the programs that it started to end
    // When nonzero, every other visible top-level window of the program is looked at this often.
    DWORD sampleEveryMs = 0;
    // Runs after each look, with the window and the number of looks before it (to act on it).
    std::function<void(HWND, size_t)> afterSample = nullptr;
};

// A look at a visible top-level window of the program that is not a message box.
struct WindowSample {
    DWORD atMs;                      // since the program was started
    HWND hwnd = nullptr;
    bool enabled = false;            // takes input: not disabled by a box or a wait
    std::string title;
    std::vector<std::string> texts;  // of its Static children, in their order
    bool hasBar = false;             // a progress bar child
    int barPosition = -1;
    bool marquee = false;            // the bar only moves, it shows no position
    int buttons = 0;                 // visible Button children
    DWORD answerMs;                  // how long WM_NULL took; kNoAnswer when it got none
};
inline const DWORD kNoAnswer = 0xFFFFFFFF;

struct Outcome {
    bool started = false;
    bool ended = false;  // ended by itself, within the time
    DWORD exitCode = STILL_ACTIVE;
    DWORD processId = 0;
    std::vector<Box> boxes;                // every box that showed, in order
    std::vector<DWORD> boxProcesses;       // the process that showed each of them
    std::vector<DWORD> boxShownMs;         // when each was seen, since the program was started
    std::vector<size_t> othersWithBox;     // other visible top-level windows of the program then
    // For each box, whether it has a taskbar button: it is unowned, its owner is visible, or it
    // has WS_EX_APPWINDOW. A box owned by a hidden window has none and may open unseen.
    std::vector<bool> boxFindable;
    std::vector<WindowSample> samples;     // with sampleEveryMs, in time order
    std::vector<std::string> otherWindows;  // "<class>|<title>" of other windows that showed
    bool watchedInside = false;             // the show hook reached the program, so none went unseen
    DWORD processesStarted = 0;            // by the program and what it started, itself not counted
    std::vector<std::string> problems;      // everything that did not go as scripted
};
std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

// Runs the program to its end as described above. Problems are reported in the outcome,
// not as test failures, so that a test may also expect them.
Outcome RunProgram(const Plan& run);

// What a recorder (or a decoy) wrote down, one entry per run of it.
struct Record {
    std::string cmd;  // its command line; for a decoy, empty
    std::string cwd;  // its current folder; for a decoy, empty
    std::string decoy;  // for a decoy, its own path
    // With ORVEX_RECORD_TOKEN: "type=<elevation type> linked=<linked token's type> parent=<id>".
    std::string token = {};
    bool operator==(const Record& o) const {
        return cmd == o.cmd && cwd == o.cwd && decoy == o.decoy && token == o.token;
    }
};
std::ostream& operator<<(std::ostream& os, const Record& record);
std::vector<Record> ReadRecords(const std::string& recordFile);

// The share mode of a Holder, by letters: r read, w write, d delete ("" for none).
struct Sharing {
    std::string letters;
};

// Another process that holds a file open until it is told to let go.
class Holder {
public:
    // shareRead: others may read the file, but neither write nor delete it.
    Holder(const std::string& holderExe, const std::string& file, bool shareRead = false);
    Holder(const std::string& holderExe, const std::string& file, const Sharing& sharing);
    // The same, with currentFolder as the holder's current folder, as a command prompt stands in one.
    Holder(const std::string& holderExe, const std::string& file, const Sharing& sharing, const std::string& currentFolder);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool Holding() const { return m_holding; }
    // Lets go of the file and waits until the holder has ended. True when it ended in time.
    bool Release();

private:
    void Start(const std::string& holderExe, const std::string& file, const std::string& argument,
               const std::string& currentFolder = "");

    HANDLE m_process = nullptr;
    HANDLE m_release = nullptr;
    bool m_holding = false;
};

}  // namespace e2e
