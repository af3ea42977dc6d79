// What a program of the user can do to a first run and its relaunch, from the driver: close a
// named object's handle inside another process, wait for a process to appear as another's
// child, and end a process. Each answers a value; nothing here fails a test by itself.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// Closes every handle of process `pid` to an object whose name, after its namespace
// ("\Sessions\1\BaseNamedObjects\", which "Local\" names), starts with `namePrefix`
// (e.g. "ORVEX-relaunch-"), as DuplicateHandle with DUPLICATE_CLOSE_SOURCE does for any
// process of the same user. The handles are found through the system's list of handles, or,
// where it gives none (or when asked to), by trying every handle value. How many were closed;
// -1 when the process could not be opened for PROCESS_DUP_HANDLE.
enum class HandleSearch { kSystemList, kEveryValue };
int CloseNamedHandles(DWORD pid, const std::wstring& namePrefix, HandleSearch search = HandleSearch::kSystemList);

// The full names (e.g. "\BaseNamedObjects\ORVEX-update-...") of process `pid`'s handles to
// named objects whose last part starts with `namePrefix`, found as CloseNamedHandles finds them;
// empty when it has none or cannot be opened.
std::vector<std::wstring> NamedHandles(DWORD pid, const std::wstring& namePrefix);

// The name of one of this process's own handles as the system gives it (NtQueryObject), in
// UTF-16; empty when it has none or it cannot be read.
std::wstring HandleName(HANDLE h);

// The running processes whose parent (as the system names it) is `parent` and whose image's
// file name is `image` (any case, e.g. L"launcher.exe").
std::vector<DWORD> ChildProcesses(DWORD parent, const std::wstring& image);

// Waits up to timeoutMs for a child of `parent` with that image that is not in `known`, as
// ChildProcesses finds it; its id, or 0 when none came.
DWORD WaitForChildProcess(DWORD parent, const std::wstring& image, DWORD timeoutMs,
                          const std::vector<DWORD>& known = {});

// The elevation types (TokenElevationType: 1 default, 2 full, 3 limited) of a process's token
// and of the token linked to it; 0 for one that it has not or that cannot be read.
struct TokenTypes {
    int type = 0;
    int linked = 0;
};
TokenTypes TokenTypesOf(DWORD pid);

// Ends process `pid` with that exit status and waits (5 s at most) until it has ended. True
// when it has.
bool EndProcess(DWORD pid, UINT exitCode);

}  // namespace e2e
