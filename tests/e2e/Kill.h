// What a kill test needs: the launcher's process found by its exe, and a watcher thread that
// acts (kills) once what it watches for has come.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "Launcher.h"
// After windows.h, which Launcher.h brings.
#include <tlhelp32.h>

namespace e2e {
// A process of this prefix that runs the exe of that name, or null (the e2e tests never run
// side by side in one prefix).
inline HANDLE ProcessRunning(const wchar_t* pszExe) {
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W e = {};
    e.dwSize = sizeof e;
    HANDLE hFound = nullptr;
    for (BOOL b = Process32FirstW(hSnap, &e); b && !hFound; b = Process32NextW(hSnap, &e))
        if (lstrcmpiW(e.szExeFile, pszExe) == 0)
            hFound = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
    CloseHandle(hSnap);
    return hFound;
}

// Kills the running launcher.exe (exit code 99) and waits for its end; false when none runs.
inline bool KillLauncher() {
    HANDLE h = ProcessRunning(L"launcher.exe");
    if (!h) return false;
    TerminateProcess(h, 99);
    WaitForSingleObject(h, 15000);
    CloseHandle(h);
    return true;
}

// Runs act() on a thread of its own, again and again, until it returns true or the watcher goes.
class Watcher {
public:
    explicit Watcher(std::function<bool()> act)
        : m_thread([this, act] {
              // Done is what act() said, even when the watcher is told to go while it acts.
              while (!m_stop && !m_done) {
                  m_done = act();
                  if (!m_done) Sleep(0);
              }
          }) {}
    ~Watcher() { Stop(); }
    bool Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_done;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
}  // namespace e2e
