// A stand-in for launcher.exe while the driver is proven: a GUI program whose whole run
// happens inside WM_INITDIALOG of a never-shown dialog, showing message boxes owned by
// that dialog. Its one argument names a script file, one step a line:
//   box <style hex>|<caption>|<text>   a box; "\n" in the text is a line feed
//   retry <style hex>|<caption>|<text> the same box again for as long as the answer is IDYES
//   run <command line>                  start a process, without waiting
//   show                                make the host dialog visible (a fault the driver must see)
//   flash                               show the host dialog and hide it at once
//   hang                                never end
//   exit <code>                         end at once with that exit code
// Each answer is appended to the file that ORVEX_RECORD_FILE names, as "answer=<id>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<std::string> g_steps;

void Record(const std::string& line) {
    char szFile[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ORVEX_RECORD_FILE", szFile, sizeof szFile);
    if (n == 0 || n >= sizeof szFile) return;
    HANDLE h = CreateFileA(szFile, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD dw;
    std::string text = line + "\n";
    WriteFile(h, text.data(), (DWORD)text.size(), &dw, nullptr);
    CloseHandle(h);
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += s[i];
        }
    }
    return out;
}

int ShowBox(HWND hwnd, const std::string& args) {
    size_t a = args.find('|'), b = args.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return 0;
    UINT style = (UINT)strtoul(args.substr(0, a).c_str(), nullptr, 16);
    std::string caption = args.substr(a + 1, b - a - 1), text = Unescape(args.substr(b + 1));
    int answer = MessageBoxA(hwnd, text.c_str(), caption.c_str(), style);
    Record("answer=" + std::to_string(answer));
    return answer;
}

void RunScript(HWND hwnd) {
    for (const std::string& step : g_steps) {
        size_t sp = step.find(' ');
        std::string verb = step.substr(0, sp), args = sp == std::string::npos ? "" : step.substr(sp + 1);
        if (verb == "box") {
            ShowBox(hwnd, args);
        } else if (verb == "retry") {
            while (ShowBox(hwnd, args) == IDYES) {}
        } else if (verb == "run") {
            STARTUPINFOA si = {};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi = {};
            std::vector<char> line(args.begin(), args.end());
            line.push_back('\0');
            if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
            }
        } else if (verb == "show") {
            ShowWindow(hwnd, SW_SHOW);
            UpdateWindow(hwnd);
            Sleep(300);  // long enough for a watcher that only polls
        } else if (verb == "flash") {
            ShowWindow(hwnd, SW_SHOWNA);
            ShowWindow(hwnd, SW_HIDE);
        } else if (verb == "hang") {
            for (;;) Sleep(1000);
        } else if (verb == "exit") {
            ExitProcess((UINT)atoi(args.c_str()));
        }
    }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    RunScript(hwnd);
    EndDialog(hwnd, IDOK);
    PostQuitMessage(0);
    return TRUE;
}

// A template like the launcher's: popup, modal frame, no caption, not visible, no controls.
struct alignas(4) Template {
    DLGTEMPLATE dlg;
    WORD menu, windowClass, title;
};
}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 10;
    HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 11;
    std::string script;
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) script.append(buf, got);
    CloseHandle(h);
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) g_steps.push_back(line);
        start = end + 1;
    }
    Template t = {};
    t.dlg.style = WS_POPUP | DS_MODALFRAME;
    t.dlg.dwExtendedStyle = WS_EX_APPWINDOW;
    t.dlg.cx = 185;
    t.dlg.cy = 92;
    DialogBoxIndirectParamA(hInstance, &t.dlg, nullptr, DialogProc, 0);
    return 0;
}
