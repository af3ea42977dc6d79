#include "Driver.h"

#include "Environment.h"
#include "Files.h"

#include <commctrl.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <sstream>

namespace e2e {
namespace {
const char kBoxClass[] = "#32770";
const int kTextId = 65535;
// Messages to another process's windows never wait longer than this.
const UINT kSendTimeoutMs = 5000;

std::string ClassOf(HWND hwnd) {
    // GetClassNameA of another process's window can come back empty under Wine.
    char sz[256] = "";
    RealGetWindowClassA(hwnd, sz, sizeof sz);
    return sz;
}

// Text of a window of another process, as UTF-8; WM_GETTEXT reaches controls too, GetWindowText
// does not. The wide message gives every script as it is. False when the window did not answer.
bool ReadText(HWND hwnd, std::string* out) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return false;
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &got))
        return false;
    text.resize(std::min<size_t>(got, length));
    *out = Utf8(text);
    return true;
}

std::string TextOf(HWND hwnd) {
    std::string text;
    ReadText(hwnd, &text);
    return text;
}

struct BoxWindow {
    Box box;
    std::map<int, HWND> buttons;
    bool hasText = false;
};

// Reads a window as a message box: a dialog with the text static and at least one button.
bool ReadBox(HWND hwnd, BoxWindow* out) {
    if (ClassOf(hwnd) != kBoxClass) return false;
    struct Child {
        HWND hwnd;
        int left;
    };
    std::vector<Child> buttons;
    HWND hText = nullptr;
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        std::string cls = ClassOf(c);
        int id = GetDlgCtrlID(c);
        if (_stricmp(cls.c_str(), "Static") == 0 && id == kTextId) hText = c;
        if (_stricmp(cls.c_str(), "Button") == 0 && IsWindowVisible(c)) {
            RECT r;
            GetWindowRect(c, &r);
            buttons.push_back({c, r.left});
        }
    }
    if (buttons.empty()) return false;
    std::stable_sort(buttons.begin(), buttons.end(), [](const Child& a, const Child& b) { return a.left < b.left; });
    out->box.caption = TextOf(hwnd);
    out->hasText = hText != nullptr;
    out->box.text = hText ? TextOf(hText) : std::string();
    for (const Child& b : buttons) {
        int id = GetDlgCtrlID(b.hwnd);
        out->box.buttons.push_back({id, TextOf(b.hwnd)});
        out->buttons[id] = b.hwnd;
    }
    return true;
}

// The button that ends a box without agreeing to anything.
int SafeAnswer(const BoxWindow& bw) {
    for (int id : {IDNO, IDCANCEL, IDOK})
        if (bw.buttons.count(id)) return id;
    return bw.buttons.begin()->first;
}

struct Windows {
    DWORD pid;
    HANDLE job;  // also the windows of its processes, when not null
    std::map<DWORD, bool>* inJob;
    std::vector<std::pair<HWND, DWORD>> list;
};

bool InJob(HANDLE job, DWORD pid) {
    ULONG_PTR buffer[2 + 256] = {};
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
    list->NumberOfAssignedProcesses = 256;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, buffer, sizeof buffer, nullptr)) return false;
    // Read past the declared one entry through the buffer itself, not the struct's array.
    const ULONG_PTR* ids = buffer + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) / sizeof(ULONG_PTR);
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < 256; i++)
        if (ids[i] == pid) return true;
    return false;
}

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam) {
    Windows* w = reinterpret_cast<Windows*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    bool ours = pid == w->pid;
    // Only a process found in the job is remembered: a new one may be looked at before it is.
    if (!ours && w->job) ours = w->inJob->count(pid) || (InJob(w->job, pid) && ((*w->inJob)[pid] = true));
    if (ours) w->list.push_back({hwnd, pid});
    return TRUE;
}

// The top-level windows of the process, and with a job those of its other processes too.
std::vector<std::pair<HWND, DWORD>> WindowsOf(DWORD pid, HANDLE job, std::map<DWORD, bool>* inJob) {
    Windows w{pid, job, inJob, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&w));
    return w.list;
}

// The limited token linked to this process's own, as a primary token; null when there is none.
HANDLE LimitedToken() {
    HANDLE self = nullptr, primary = nullptr;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &self)) return nullptr;
    if (GetTokenInformation(self, TokenLinkedToken, &linked, sizeof linked, &cb)) {
        DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
        CloseHandle(linked.LinkedToken);
    }
    CloseHandle(self);
    return primary;
}

// TokenElevationType of a process: 1 default, 2 full, 3 limited; 0 when it cannot be read.
DWORD ElevationTypeOf(HANDLE process) {
    HANDLE token = nullptr;
    TOKEN_ELEVATION_TYPE type = TOKEN_ELEVATION_TYPE(0);
    DWORD cb = 0;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
    if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &cb)) type = TOKEN_ELEVATION_TYPE(0);
    CloseHandle(token);
    return (DWORD)type;
}

bool Ended(HANDLE process, DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

bool IsTopLevel(HWND hwnd) { return GetAncestor(hwnd, GA_PARENT) == GetDesktopWindow(); }

// How long the window takes to answer WM_NULL, the bar's state and the texts of its controls.
WindowSample Sample(HWND hwnd, DWORD atMs) {
    WindowSample w;
    w.atMs = atMs;
    w.hwnd = hwnd;
    w.enabled = IsWindowEnabled(hwnd) != FALSE;
    DWORD asked = GetTickCount();
    DWORD_PTR res = 0;
    bool answered = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &res);
    w.answerMs = answered ? GetTickCount() - asked : kNoAnswer;
    w.title = TextOf(hwnd);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        std::string cls = ClassOf(c);
        if (_stricmp(cls.c_str(), "Static") == 0) w.texts.push_back(TextOf(c));
        if (_stricmp(cls.c_str(), "Button") == 0 && IsWindowVisible(c)) w.buttons++;
        if (_stricmp(cls.c_str(), PROGRESS_CLASSA) == 0) {
            w.hasBar = true;
            w.marquee = (GetWindowLongW(c, GWL_STYLE) & PBS_MARQUEE) != 0;
            DWORD_PTR pos = 0;
            if (SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &pos)) w.barPosition = (int)pos;
        }
    }
    return w;
}

// Visible top-level windows of the program that are not message boxes.
std::vector<HWND> OtherWindowsOf(DWORD pid) {
    std::vector<HWND> out;
    BoxWindow bw;
    for (auto [hwnd, owner] : WindowsOf(pid, nullptr, nullptr))
        if (IsWindowVisible(hwnd) && IsTopLevel(hwnd) && !ReadBox(hwnd, &bw)) out.push_back(hwnd);
    return out;
}

// Every top-level window that the program shows, even for a moment, as showwatch.dll writes
// it down from inside the program through a hook (Wine sends no show events to other processes).
class ShowWatch {
public:
    ShowWatch() {
        static int s_count = 0;
        char szTemp[MAX_PATH];
        DWORD n = GetTempPathA(sizeof szTemp, szTemp);
        if (n == 0 || n >= sizeof szTemp) return;
        m_file = std::string(szTemp) + "orvex-shown-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++s_count) + ".txt";
        DeleteFileA(m_file.c_str());
        m_module = LoadLibraryA((WinPath(ORVEX_BIN_DIR) + "\\showwatch.dll").c_str());
        FARPROC proc = m_module ? GetProcAddress(m_module, "ShowWatchProc") : nullptr;
        if (proc)
            m_hook = SetWindowsHookExA(WH_CALLWNDPROC, reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(proc)),
                                       m_module, 0);
    }
    ~ShowWatch() {
        if (m_hook) UnhookWindowsHookEx(m_hook);
        if (m_module) FreeLibrary(m_module);
        if (!m_file.empty()) DeleteFileA(m_file.c_str());
    }
    bool Active() const { return m_hook != nullptr; }
    const std::string& File() const { return m_file; }
    bool AttachedTo(DWORD pid) const {
        std::istringstream in(FileText(m_file));
        std::string line, want = "attached=" + std::to_string(pid);
        while (std::getline(in, line))
            if (line == want) return true;
        return false;
    }
    // Shown windows that are not message boxes, as "<class>|<title>".
    std::vector<std::string> Others() const {
        std::vector<std::string> out;
        std::istringstream in(FileText(m_file));
        std::string line;
        while (std::getline(in, line)) {
            size_t bar = line.rfind('|');
            if (line.rfind("shown=", 0) != 0 || bar == std::string::npos) continue;
            if (line.substr(bar + 1) == "0") out.push_back(line.substr(6, bar - 6));
        }
        return out;
    }

private:
    static std::string FileText(const std::string& path) {
        std::string text;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return text;
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
        CloseHandle(h);
        return text;
    }
    std::string m_file;
    HMODULE m_module = nullptr;
    HHOOK m_hook = nullptr;
};

// The consent step of UAC for the programs of a run (see tests/tools/consent.cpp): its library
// is loaded into them by a hook for all windows, as showwatch.dll is, from their first window on.
class ConsentStandIn {
public:
    ConsentStandIn() {
        m_module = LoadLibraryA((WinPath(ORVEX_BIN_DIR) + "\\consent.dll").c_str());
        FARPROC proc = m_module ? GetProcAddress(m_module, "ConsentProc") : nullptr;
        if (proc)
            m_hook = SetWindowsHookExA(WH_CALLWNDPROC, reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(proc)),
                                       m_module, 0);
    }
    ~ConsentStandIn() {
        if (m_hook) UnhookWindowsHookEx(m_hook);
        if (m_module) FreeLibrary(m_module);
    }
    bool Active() const { return m_hook != nullptr; }

private:
    HMODULE m_module = nullptr;
    HHOOK m_hook = nullptr;
};

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// Tells a running deskkeeper.exe that tests still run.
void PingDesktopKeeper() {
    HANDLE ping = OpenEventA(EVENT_MODIFY_STATE, FALSE, "orvex-e2e-deskkeeper-ping");
    if (!ping) return;
    SetEvent(ping);
    CloseHandle(ping);
}

struct Job {
    HANDLE h = nullptr;
    Job() {
        h = CreateJobObjectA(nullptr, nullptr);
        if (!h) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        // Whatever is left when the run is over goes with the job.
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    ~Job() {
        if (h) CloseHandle(h);
    }
    bool Counts(DWORD* total, DWORD* active) const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(h, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
            return false;
        *total = info.TotalProcesses;
        *active = info.ActiveProcesses;
        return true;
    }
};
}  // namespace

std::ostream& operator<<(std::ostream& os, const Button& button) {
    return os << "{" << button.id << ", " << Quote(button.text) << "}";
}

std::ostream& operator<<(std::ostream& os, const Box& box) {
    os << "box " << Quote(box.caption) << ": " << Quote(box.text) << " [";
    for (size_t i = 0; i < box.buttons.size(); i++) os << (i ? ", " : "") << box.buttons[i];
    return os << "]";
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "started=" << o.started << " ended=" << o.ended << " exit=" << o.exitCode
       << " processesStarted=" << o.processesStarted << " watchedInside=" << o.watchedInside << "\n";
    for (const Box& b : o.boxes) os << "  seen " << b << "\n";
    for (const std::string& w : o.otherWindows) os << "  visible " << w << "\n";
    for (size_t i = 0; i < o.boxFindable.size(); i++)
        if (!o.boxFindable[i]) os << "  box " << i + 1 << " has no taskbar button\n";
    for (const std::string& p : o.problems) os << "  problem: " << p << "\n";
    return os;
}

std::ostream& operator<<(std::ostream& os, const Record& r) {
    if (!r.decoy.empty()) return os << "{decoy " << Quote(r.decoy) << "}";
    os << "{cmd " << Quote(r.cmd) << ", cwd " << Quote(r.cwd);
    if (!r.token.empty()) os << ", token " << Quote(r.token);
    return os << "}";
}

Outcome RunProgram(const Plan& run) {
    Outcome out;
    PingDesktopKeeper();
    GetDesktopWindow();  // the desktop process must not be started by the program, inside its job
    Job job;
    if (!job.h) {
        out.problems.push_back("cannot create a job object");
        return out;
    }
    ShowWatch watch;
    if (!watch.Active()) out.problems.push_back("cannot set the hook of showwatch.dll");
    ConsentStandIn consent;
    if (!consent.Active()) out.problems.push_back("cannot set the hook of consent.dll");
    SetEnvironmentVariableW(L"ORVEX_RECORD_FILE", run.recordFile.empty() ? nullptr : Wide(run.recordFile).c_str());
    SetEnvironmentVariableW(L"ORVEX_SHOWN_FILE", watch.Active() ? Wide(watch.File()).c_str() : nullptr);
    // Wide: the command line and the folder reach the program in any script.
    std::wstring line = Wide(run.commandLine);
    std::wstring folder = Wide(run.folder);
    STARTUPINFOEXW six = {};
    STARTUPINFOW& si = six.StartupInfo;
    si.cb = sizeof si;
    DWORD flags = CREATE_SUSPENDED;
    std::vector<char> attributes;
    HANDLE parent = run.parent;
    if (parent) {
        SIZE_T cb = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &cb);
        attributes.resize(cb);
        six.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(six.lpAttributeList, 1, 0, &cb) ||
            !UpdateProcThreadAttribute(six.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent,
                                       sizeof parent, nullptr, nullptr)) {
            out.problems.push_back("cannot name the parent (error " + std::to_string(GetLastError()) + ")");
            return out;
        }
        si.cb = sizeof six;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi = {};
    ScopedEnvironment programOnly(run.environment);
    HANDLE limited = run.limitedToken ? LimitedToken() : nullptr;
    if (run.limitedToken && !limited)
        out.problems.push_back("no limited token linked to the driver's (error " + std::to_string(GetLastError()) +
                               ")");
    BOOL ok = limited ? CreateProcessAsUserW(limited, Wide(run.program).c_str(), &line[0], nullptr, nullptr, FALSE,
                                             flags, nullptr, run.folder.empty() ? nullptr : folder.c_str(), &si, &pi)
                      : CreateProcessW(Wide(run.program).c_str(), &line[0], nullptr, nullptr, FALSE, flags, nullptr,
                                       run.folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    if (six.lpAttributeList) DeleteProcThreadAttributeList(six.lpAttributeList);
    DWORD startError = GetLastError();
    if (limited) CloseHandle(limited);
    programOnly.Restore();
    SetEnvironmentVariableW(L"ORVEX_RECORD_FILE", nullptr);
    SetEnvironmentVariableW(L"ORVEX_SHOWN_FILE", nullptr);
    if (!ok) {
        out.problems.push_back("cannot start " + run.program + " (error " + std::to_string(startError) + ")");
        return out;
    }
    out.started = true;
    out.processId = pi.dwProcessId;
    DWORD elevationType = ElevationTypeOf(pi.hProcess);
    if (run.limitedToken && elevationType != TokenElevationTypeLimited)
        out.problems.push_back("the program's token is not limited (type " + std::to_string(elevationType) + ")");
    if (!AssignProcessToJobObject(job.h, pi.hProcess))
        out.problems.push_back("cannot put the program into a job (error " + std::to_string(GetLastError()) + ")");
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    // Polling sees a window that stays visible even without the hook; the hook sees them all.
    std::set<HWND> othersPolled;
    std::set<std::string> othersHooked;
    const DWORD start = GetTickCount();
    DWORD boxClock = start;  // since when the next expected box has been awaited
    size_t next = 0;
    std::set<HWND> answered;
    std::map<DWORD, bool> inJob;
    bool killed = false;
    DWORD sampled = start;
    for (;;) {
        bool exited = Ended(pi.hProcess, 10);
        if (run.sampleEveryMs && !exited && GetTickCount() - sampled >= run.sampleEveryMs) {
            sampled = GetTickCount();
            for (HWND hwnd : OtherWindowsOf(pi.dwProcessId)) {
                WindowSample w = Sample(hwnd, sampled - start);
                // A window that went while it was looked at gives no sample.
                if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) continue;
                out.samples.push_back(w);
                if (run.afterSample) run.afterSample(hwnd, out.samples.size() - 1);
            }
        }
        for (auto [hwnd, owner] : WindowsOf(pi.dwProcessId, run.boxesOfStarted ? job.h : nullptr, &inJob)) {
            if (answered.count(hwnd) || !IsWindowVisible(hwnd)) continue;
            BoxWindow bw;
            if (!ReadBox(hwnd, &bw)) {
                // The class may read as empty, and the title not at all, while the window's
                // thread takes no messages (the waiting window's thread inside runas): such a
                // window is looked at again at the next look, and the hook saw it shown.
                std::string cls = ClassOf(hwnd), title;
                if (!cls.empty() && ReadText(hwnd, &title) && IsTopLevel(hwnd) && othersPolled.insert(hwnd).second)
                    out.otherWindows.push_back(cls + "|" + title);
                continue;
            }
            out.boxes.push_back(bw.box);
            out.boxProcesses.push_back(owner);
            out.boxShownMs.push_back(GetTickCount() - start);
            out.othersWithBox.push_back(OtherWindowsOf(pi.dwProcessId).size());
            HWND boxOwner = GetWindow(hwnd, GW_OWNER);
            out.boxFindable.push_back(!boxOwner || IsWindowVisible(boxOwner) ||
                                      (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW));
            int answer = SafeAnswer(bw);
            std::ostringstream seen;
            seen << bw.box;
            if (!bw.hasText) out.problems.push_back("box without a text static (id 65535): " + seen.str());
            if (next < run.boxes.size()) {
                const Expected& e = run.boxes[next];
                std::ostringstream want;
                want << e.box;
                if (bw.box == e.box && bw.buttons.count(e.answer)) {
                    if (e.beforeAnswer) e.beforeAnswer();
                    answer = e.answer;
                } else {
                    out.problems.push_back("box " + std::to_string(next + 1) + ": expected " + want.str() + ", saw " +
                                           seen.str());
                }
            } else {
                out.problems.push_back("unexpected " + seen.str());
            }
            next++;
            answered.insert(hwnd);
            DWORD_PTR res = 0;
            if (!SendMessageTimeoutA(hwnd, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(bw.buttons[answer]), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                                     &res))
                out.problems.push_back("could not answer " + seen.str());
            // The box must go before the next one is looked for.
            DWORD asked = GetTickCount();
            while (IsWindow(hwnd) && IsWindowVisible(hwnd) && GetTickCount() - asked < run.boxTimeoutMs) {
                if (Ended(pi.hProcess, 10)) break;
            }
            if (IsWindow(hwnd) && IsWindowVisible(hwnd)) out.problems.push_back("answered box did not go: " + seen.str());
            boxClock = GetTickCount();
        }
        if (exited) break;
        DWORD now = GetTickCount();
        if (next < run.boxes.size() && now - boxClock > run.boxTimeoutMs) {
            std::ostringstream want;
            want << run.boxes[next].box;
            out.problems.push_back("box " + std::to_string(next + 1) + " did not show within " +
                                   std::to_string(run.boxTimeoutMs / 1000) + " s: " + want.str());
            killed = true;
        } else if (now - start > run.runTimeoutMs) {
            out.problems.push_back("the program did not end within " + std::to_string(run.runTimeoutMs / 1000) + " s");
            killed = true;
        }
        if (killed) {
            TerminateJobObject(job.h, 255);
            WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
    }
    if (!killed) {
        out.ended = true;
        GetExitCodeProcess(pi.hProcess, &out.exitCode);
        for (size_t i = next; i < run.boxes.size(); i++) {
            std::ostringstream want;
            want << run.boxes[i].box;
            out.problems.push_back("box " + std::to_string(i + 1) + " never showed: " + want.str());
        }
    }
    for (const std::string& w : watch.Others())
        if (othersHooked.insert(w).second) out.otherWindows.push_back(w);
    out.watchedInside = watch.AttachedTo(pi.dwProcessId);
    CloseHandle(pi.hProcess);

    // What the program started writes its records before it ends; wait for all of it.
    DWORD total = 0, active = 0;
    DWORD drainStart = GetTickCount();
    while (job.Counts(&total, &active) && active > 0 && GetTickCount() - drainStart < run.drainTimeoutMs) Sleep(10);
    if (!job.Counts(&total, &active)) {
        out.problems.push_back("cannot count the processes of the job");
    } else {
        if (active > 0) {
            out.problems.push_back(std::to_string(active) + " started programs still ran after " +
                                   std::to_string(run.drainTimeoutMs / 1000) + " s");
            TerminateJobObject(job.h, 255);
        }
        out.processesStarted = total > 0 ? total - 1 : 0;
    }
    return out;
}

std::vector<Record> ReadRecords(const std::string& recordFile) {
    std::vector<Record> records;
    HANDLE h = CreateFileW(Wide(recordFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return records;
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    CloseHandle(h);
    std::istringstream in(text);
    std::string lineText;
    while (std::getline(in, lineText)) {
        if (lineText.rfind("cmd=", 0) == 0) {
            records.push_back({lineText.substr(4), "", ""});
        } else if (lineText.rfind("cwd=", 0) == 0 && !records.empty() && records.back().decoy.empty()) {
            records.back().cwd = lineText.substr(4);
        } else if (lineText.rfind("token=", 0) == 0 && !records.empty() && records.back().decoy.empty()) {
            records.back().token = lineText.substr(6);
        } else if (lineText.rfind("decoy=", 0) == 0) {
            records.push_back({"", "", lineText.substr(6)});
        } else {
            records.push_back({"", "", "unreadable line: " + lineText});
        }
    }
    return records;
}

Holder::Holder(const std::string& holderExe, const std::string& file, bool shareRead) {
    Start(holderExe, file, shareRead ? " read" : "");
}

Holder::Holder(const std::string& holderExe, const std::string& file, const Sharing& sharing) {
    Start(holderExe, file, " share=" + sharing.letters);
}

Holder::Holder(const std::string& holderExe, const std::string& file, const Sharing& sharing,
               const std::string& currentFolder) {
    Start(holderExe, file, " share=" + sharing.letters, currentFolder);
}

void Holder::Start(const std::string& holderExe, const std::string& file, const std::string& argument,
                   const std::string& currentFolder) {
    static int s_count = 0;
    std::string name = "orvex-e2e-holder-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_count);
    m_release = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, (name + ".held").c_str());
    std::string cmd = "\"" + holderExe + "\" \"" + file + "\" \"" + name + "\"" + argument;
    std::wstring line = Wide(cmd);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (m_release && held &&
        CreateProcessW(Wide(holderExe).c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                       currentFolder.empty() ? nullptr : Wide(currentFolder).c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        HANDLE both[2] = {held, m_process};
        m_holding = WaitForMultipleObjects(2, both, FALSE, 15000) == WAIT_OBJECT_0;
    }
    if (held) CloseHandle(held);
}

bool Holder::Release() {
    if (!m_process) return false;
    SetEvent(m_release);
    bool ended = WaitForSingleObject(m_process, 15000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(m_process, 255);
    CloseHandle(m_process);
    m_process = nullptr;
    m_holding = false;
    return ended;
}

Holder::~Holder() {
    Release();
    if (m_release) CloseHandle(m_release);
}

}  // namespace e2e
