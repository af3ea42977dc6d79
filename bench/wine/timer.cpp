// Times Windows programs from inside Wine, so that Wine's own start-up is not counted.
//
//   timer.exe [-n ROUNDS] [-warmup K] [-cwd DIR] [-answer] [-mem] [-timeout S]
//             [-limited] [-parent COMMAND] [-mark NAME] VARIANTS
//
// VARIANTS names a text file of lines "label|command line". The variants are run
// round-robin, ROUNDS times each and in turned order, so that drifts of the machine's load
// hit all of them alike. Every run is timed with QueryPerformanceCounter from just before CreateProcessA
// until the process has ended ("wall"), and until every process it started has ended too
// ("tree", through a job object). With -answer, each message box of the process (a visible
// #32770 window with buttons) is answered at once with WM_COMMAND: IDOK where the box has
// an OK button, otherwise IDNO, and the latter is reported as unexpected. With -mem, the
// process's peak working set and peak private bytes are sampled while it runs.
//
// Output, tab-separated:
//   run  label round wall tree box peak_ws peak_private exit boxes unexpected pid
//   median label wall tree peak_ws
// where times are in seconds, "-" marks a figure that could not be taken, and "box" is the
// time at which the first box was answered; pid is the run's process id (for a count of its
// wineserver requests).
// With -limited, each run gets the limited token linked to the timer's own, as Windows starts a
// user's program under UAC (Wine gives every process the full one).
// With -parent, each run has a parent of its own, as an elevated relaunch has its waiting first
// run: COMMAND is started before the run (untimed, its boxes left alone), the run is started
// with it as its parent (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS), and it is ended after the run.
// With -mark, the timer holds a mutex of that name throughout (the object by which an earlier
// build's relaunch knew itself).
// Set ORVEX_TIMER_TRACE to see the job's messages on stderr.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
LARGE_INTEGER g_freq;
bool trace = false;

double Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)g_freq.QuadPart;
}

struct Variant {
    std::string label;
    std::string command;
};

struct Run {
    double wall = -1, tree = -1, box = -1;
    SIZE_T peakWs = 0, peakPrivate = 0;
    DWORD exitCode = 0;
    int boxes = 0, unexpected = 0;
    bool timedOut = false;
    DWORD pid = 0;
};

struct BoxSearch {
    DWORD pid;
    std::vector<HWND>* answered;
    int boxes;
    int unexpected;
};

BOOL CALLBACK AnswerBox(HWND hwnd, LPARAM lParam) {
    BoxSearch* s = reinterpret_cast<BoxSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd)) return TRUE;
    char cls[16];
    if (!GetClassNameA(hwnd, cls, sizeof cls) || strcmp(cls, "#32770") != 0) return TRUE;
    if (std::find(s->answered->begin(), s->answered->end(), hwnd) != s->answered->end()) return TRUE;
    // A hidden host dialog has no buttons; only a box with one is answered.
    WPARAM id;
    if (GetDlgItem(hwnd, IDOK)) {
        id = IDOK;
    } else if (GetDlgItem(hwnd, IDNO)) {
        id = IDNO;
        s->unexpected++;
        char caption[128] = "";
        GetWindowTextA(hwnd, caption, sizeof caption);
        fprintf(stderr, "timer: unexpected box \"%s\", answered No\n", caption);
    } else {
        return TRUE;
    }
    s->answered->push_back(hwnd);
    DWORD_PTR result;
    SendMessageTimeoutA(hwnd, WM_COMMAND, id, 0, SMTO_NORMAL, 5000, &result);
    s->boxes++;
    return TRUE;
}

void SampleMemory(HANDLE hProcess, Run& r) {
    PROCESS_MEMORY_COUNTERS pmc;
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(hProcess, &pmc, sizeof pmc)) return;
    r.peakWs = std::max(r.peakWs, pmc.PeakWorkingSetSize);
    r.peakPrivate = std::max(r.peakPrivate, pmc.PeakPagefileUsage);
}

const char* g_pszParent = nullptr;
HANDLE g_hLimited = nullptr;

// The limited token linked to this process's, as a primary token; null when there is none.
HANDLE LimitedToken() {
    HANDLE hOwn;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hOwn)) return nullptr;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb;
    BOOL bOk = GetTokenInformation(hOwn, TokenLinkedToken, &linked, sizeof linked, &cb);
    CloseHandle(hOwn);
    if (!bOk) return nullptr;
    HANDLE hPrimary = nullptr;
    if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &hPrimary))
        hPrimary = nullptr;
    CloseHandle(linked.LinkedToken);
    return hPrimary;
}

// The parent of the next run, started and given a moment to settle; null when none is asked.
HANDLE StartParent(const char* cwd) {
    if (!g_pszParent) return nullptr;
    std::vector<char> cmd(g_pszParent, g_pszParent + strlen(g_pszParent) + 1);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi)) {
        fprintf(stderr, "timer: cannot start the parent %s (error %lu)\n", g_pszParent, GetLastError());
        exit(2);
    }
    WaitForInputIdle(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The attribute list that names hParent as the parent; null when there is none.
LPPROC_THREAD_ATTRIBUTE_LIST ParentAttribute(HANDLE* phParent) {
    if (!*phParent) return nullptr;
    SIZE_T cb = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &cb);
    auto pList = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, cb));
    if (!pList || !InitializeProcThreadAttributeList(pList, 1, 0, &cb) ||
        !UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, phParent, sizeof *phParent, nullptr,
                                   nullptr)) {
        fprintf(stderr, "timer: cannot name the parent (error %lu)\n", GetLastError());
        exit(2);
    }
    return pList;
}

Run RunOnce(const Variant& v, const char* cwd, bool answer, bool mem, double timeout) {
    Run r;
    HANDLE hParent = StartParent(cwd);
    LPPROC_THREAD_ATTRIBUTE_LIST pAttributes = ParentAttribute(&hParent);
    HANDLE hJob = CreateJobObjectA(nullptr, nullptr);
    HANDLE hPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    bool haveJob = false;
    if (hJob && hPort) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT acp;
        acp.CompletionKey = hJob;
        acp.CompletionPort = hPort;
        haveJob = SetInformationJobObject(hJob, JobObjectAssociateCompletionPortInformation, &acp, sizeof acp) != 0;
    }
    std::vector<char> cmd(v.command.begin(), v.command.end());
    cmd.push_back(0);
    STARTUPINFOEXA si;
    memset(&si, 0, sizeof si);
    si.StartupInfo.cb = pAttributes ? sizeof si : sizeof si.StartupInfo;
    si.lpAttributeList = pAttributes;
    DWORD dwFlags = CREATE_SUSPENDED | (pAttributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    double t0 = Now();
    BOOL bStarted = g_hLimited ? CreateProcessAsUserA(g_hLimited, nullptr, cmd.data(), nullptr, nullptr, FALSE, dwFlags,
                                                      nullptr, cwd, &si.StartupInfo, &pi)
                               : CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, dwFlags, nullptr, cwd,
                                                &si.StartupInfo, &pi);
    if (!bStarted) {
        fprintf(stderr, "timer: cannot start %s (error %lu)\n", v.command.c_str(), GetLastError());
        exit(2);
    }
    r.pid = pi.dwProcessId;
    if (haveJob && !AssignProcessToJobObject(hJob, pi.hProcess)) haveJob = false;
    ResumeThread(pi.hThread);

    std::vector<HWND> answered;
    if (!answer && !mem) {
        if (WaitForSingleObject(pi.hProcess, (DWORD)(timeout * 1000)) != WAIT_OBJECT_0) r.timedOut = true;
    } else {
        // Fast polls until the first box is answered, slower ones after it.
        for (;;) {
            DWORD wait = (answer && answered.empty()) ? 5 : 20;
            if (WaitForSingleObject(pi.hProcess, wait) == WAIT_OBJECT_0) break;
            if (Now() - t0 > timeout) {
                r.timedOut = true;
                break;
            }
            if (mem) SampleMemory(pi.hProcess, r);
            if (answer) {
                BoxSearch s = {pi.dwProcessId, &answered, 0, 0};
                EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&s));
                if (s.boxes && r.box < 0) r.box = Now() - t0;
                r.boxes += s.boxes;
                r.unexpected += s.unexpected;
            }
        }
    }
    r.wall = Now() - t0;
    if (r.timedOut) {
        fprintf(stderr, "timer: %s ran longer than %g s; ended\n", v.label.c_str(), timeout);
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    if (haveJob) {
        // The programs it started (the associated program, the main program) end too.
        for (;;) {
            DWORD msg;
            ULONG_PTR key;
            LPOVERLAPPED ov;
            double left = timeout - (Now() - t0);
            if (left <= 0 || !GetQueuedCompletionStatus(hPort, &msg, &key, &ov, (DWORD)(left * 1000))) break;
            if (trace) fprintf(stderr, "timer: %.4f job message %lu, process %lu\n", Now() - t0, msg, (unsigned long)(ULONG_PTR)ov);
            if (msg == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
                r.tree = std::max(Now() - t0, r.wall);
                break;
            }
        }
        if (r.tree < 0) TerminateJobObject(hJob, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (hJob) CloseHandle(hJob);
    if (hPort) CloseHandle(hPort);
    if (pAttributes) {
        DeleteProcThreadAttributeList(pAttributes);
        HeapFree(GetProcessHeap(), 0, pAttributes);
    }
    if (hParent) {
        TerminateProcess(hParent, 0);
        WaitForSingleObject(hParent, 5000);
        CloseHandle(hParent);
    }
    return r;
}

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintTime(double t) {
    if (t < 0)
        printf("\t-");
    else
        printf("\t%.4f", t);
}

int Usage() {
    fprintf(stderr,
            "usage: timer.exe [-n ROUNDS] [-warmup K] [-cwd DIR] [-answer] [-mem] [-timeout S] [-parent COMMAND] "
            "[-mark NAME] [-limited] VARIANTS\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&g_freq);
    // Wine starts a desktop process (explorer.exe /desktop) for the first GUI program and ends
    // it after the last one; holding the desktop keeps it alive across the runs, as Windows'
    // desktop is, and keeps it out of the runs' job objects.
    GetDesktopWindow();
    trace = getenv("ORVEX_TIMER_TRACE") != nullptr;
    int rounds = 15, warmup = 1;
    const char* cwd = nullptr;
    const char* file = nullptr;
    bool answer = false, mem = false;
    double timeout = 600;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc) rounds = atoi(argv[++i]);
        else if (a == "-warmup" && i + 1 < argc) warmup = atoi(argv[++i]);
        else if (a == "-cwd" && i + 1 < argc) cwd = argv[++i];
        else if (a == "-timeout" && i + 1 < argc) timeout = atof(argv[++i]);
        else if (a == "-answer") answer = true;
        else if (a == "-mem") mem = true;
        else if (a == "-parent" && i + 1 < argc) g_pszParent = argv[++i];
        else if (a == "-limited") {
            g_hLimited = LimitedToken();
            if (!g_hLimited) {
                fprintf(stderr, "timer: no limited token is linked to this process's\n");
                return 2;
            }
        }
        else if (a == "-mark" && i + 1 < argc) CreateMutexA(nullptr, FALSE, argv[++i]);  // held to the end
        else if (!file && a[0] != '-') file = argv[i];
        else return Usage();
    }
    if (!file || rounds < 1) return Usage();

    std::vector<Variant> variants;
    FILE* f = fopen(file, "r");
    if (!f) {
        fprintf(stderr, "timer: cannot read %s\n", file);
        return 2;
    }
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char* bar = strchr(line, '|');
        if (!bar) continue;
        *bar = 0;
        variants.push_back({line, bar + 1});
    }
    fclose(f);
    if (variants.empty()) return Usage();

    // Unrecorded rounds first: the first start of a program pays for the file cache.
    for (int w = 0; w < warmup; w++)
        for (const Variant& v : variants) RunOnce(v, cwd, answer, mem, timeout);

    std::vector<std::vector<Run>> runs(variants.size());
    bool failed = false;
    for (int round = 1; round <= rounds; round++) {
        // Each round starts one variant later, so that no variant always follows the same one.
        for (size_t k = 0; k < variants.size(); k++) {
            size_t i = (k + round - 1) % variants.size();
            Run r = RunOnce(variants[i], cwd, answer, mem, timeout);
            runs[i].push_back(r);
            printf("run\t%s\t%d", variants[i].label.c_str(), round);
            PrintTime(r.wall);
            PrintTime(r.tree);
            PrintTime(r.box);
            printf("\t%lu\t%lu\t%lu\t%d\t%d\t%lu\n", (unsigned long)r.peakWs, (unsigned long)r.peakPrivate,
                   (unsigned long)r.exitCode, r.boxes, r.unexpected, (unsigned long)r.pid);
            fflush(stdout);
            if (r.timedOut || r.unexpected) failed = true;
        }
    }
    for (size_t i = 0; i < variants.size(); i++) {
        std::vector<double> wall, tree;
        SIZE_T peak = 0;
        for (const Run& r : runs[i]) {
            wall.push_back(r.wall);
            tree.push_back(r.tree);
            peak = std::max(peak, r.peakWs);
        }
        printf("median\t%s", variants[i].label.c_str());
        PrintTime(Median(wall));
        PrintTime(Median(tree));
        printf("\t%lu\n", (unsigned long)peak);
    }
    fflush(stdout);
    return failed ? 1 : 0;
}
