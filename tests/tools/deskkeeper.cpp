// Keeps Wine's desktop process alive, and out of the test runner's pipes, for a run of tests.
// Wine starts that process for the first program that uses a window, hands it every file
// descriptor of that program, and ends it about a second after the last such program has
// ended. Started by a test program under CTest, it would keep CTest's output pipe open: CTest
// then waits that second after each test, or until its time-out while tests follow closely.
// Started detached, this program owns the desktop process instead.
//   deskkeeper.exe        keep the desktop until told to stop, or a minute without a ping
//   deskkeeper.exe wait   wait (15 s at most) until a keeper has the desktop; 0 when it has
//   deskkeeper.exe stop   tell the keeper to end
#include <windows.h>

namespace {
const char kOnly[] = "orvex-e2e-deskkeeper";
const char kPing[] = "orvex-e2e-deskkeeper-ping";
const char kReady[] = "orvex-e2e-deskkeeper-ready";
const char kStop[] = "orvex-e2e-deskkeeper-stop";
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR pszArgs, int) {
    HANDLE hReady = CreateEventA(nullptr, TRUE, FALSE, kReady);
    HANDLE hStop = CreateEventA(nullptr, TRUE, FALSE, kStop);
    if (!hReady || !hStop) return 1;
    if (lstrcmpA(pszArgs, "wait") == 0) return WaitForSingleObject(hReady, 15000) == WAIT_OBJECT_0 ? 0 : 1;
    if (lstrcmpA(pszArgs, "stop") == 0) return SetEvent(hStop) ? 0 : 1;

    HANDLE hOnly = CreateMutexA(nullptr, FALSE, kOnly);
    if (!hOnly || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    HANDLE hPing = CreateEventA(nullptr, FALSE, FALSE, kPing);
    if (!hPing) return 1;
    ResetEvent(hStop);
    GetDesktopWindow();  // starts the desktop process, as a child of this one
    SetEvent(hReady);
    HANDLE both[2] = {hStop, hPing};
    while (WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0 + 1) {}
    ResetEvent(hReady);
    return 0;
}
