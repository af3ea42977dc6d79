#include "Attack.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>

namespace e2e {
namespace {
// SystemExtendedHandleInformation: every handle of the system, with full process ids.
const ULONG kExtendedHandles = 64;
struct HandleEntry {
    PVOID object;
    ULONG_PTR process;
    ULONG_PTR value;
    ULONG access;
    USHORT creatorBackTrace;
    USHORT typeIndex;
    ULONG attributes;
    ULONG reserved;
};
struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};
const OBJECT_INFORMATION_CLASS kObjectName = OBJECT_INFORMATION_CLASS(1);
const OBJECT_INFORMATION_CLASS kObjectType = OBJECT_INFORMATION_CLASS(2);

using QuerySystem = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

FARPROC Ntdll(const char* name) { return GetProcAddress(GetModuleHandleA("ntdll.dll"), name); }

// The first UNICODE_STRING of what NtQueryObject answers for that class (a name, or a type's name).
std::wstring ObjectText(HANDLE h, OBJECT_INFORMATION_CLASS what) {
    auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(Ntdll("NtQueryObject")));
    if (!query) return {};
    std::vector<ULONG_PTR> buffer(4096 / sizeof(ULONG_PTR));
    ULONG cb = 0;
    if (query(h, what, buffer.data(), (ULONG)(buffer.size() * sizeof(ULONG_PTR)), &cb) != 0) return {};
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return text->Buffer ? std::wstring(text->Buffer, text->Length / sizeof(wchar_t)) : std::wstring();
}

// The handle values of a process, from the system's list; empty when the system gives none.
std::vector<HANDLE> ListedHandles(DWORD pid) {
    std::vector<HANDLE> out;
    auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(Ntdll("NtQuerySystemInformation")));
    if (!query) return out;
    std::vector<BYTE> buffer(1 << 16);
    NTSTATUS status;
    ULONG cb = 0;
    while ((status = query(kExtendedHandles, buffer.data(), (ULONG)buffer.size(), &cb)) == (NTSTATUS)0xC0000004L &&
           buffer.size() < (64u << 20))
        buffer.resize(std::max<size_t>(buffer.size() * 2, cb));
    if (status != 0) return out;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    for (ULONG_PTR i = 0; i < list->count; i++)
        if (list->entries[i].process == pid) out.push_back(reinterpret_cast<HANDLE>(list->entries[i].value));
    return out;
}

// Every value that a handle may have in a small process.
std::vector<HANDLE> EveryHandleValue() {
    std::vector<HANDLE> out;
    for (ULONG_PTR v = 4; v < 0x10000; v += 4) out.push_back(reinterpret_cast<HANDLE>(v));
    return out;
}

bool NameStartsWith(const std::wstring& name, const std::wstring& prefix) {
    size_t slash = name.rfind(L'\\');
    std::wstring last = slash == std::wstring::npos ? name : name.substr(slash + 1);
    return !prefix.empty() && last.compare(0, prefix.size(), prefix) == 0;
}

// Only named kernel objects are asked for their names: a pipe's name query may block on Windows.
bool MayHaveName(HANDLE h) {
    std::wstring type = ObjectText(h, kObjectType);
    return type == L"Mutant" || type == L"Event" || type == L"Semaphore" || type == L"Section";
}

std::wstring BaseName(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

int ElevationType(HANDLE token) {
    TOKEN_ELEVATION_TYPE type = TOKEN_ELEVATION_TYPE(0);
    DWORD cb = 0;
    return GetTokenInformation(token, TokenElevationType, &type, sizeof type, &cb) ? (int)type : 0;
}

DWORD ParentOf(DWORD pid) {
    using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(Ntdll("NtQueryInformationProcess")));
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    if (!query) {
        CloseHandle(h);
        return 0;
    }
    PROCESS_BASIC_INFORMATION info = {};
    NTSTATUS status = query(h, ProcessBasicInformation, &info, sizeof info, nullptr);
    CloseHandle(h);
    return status == 0 ? (DWORD)info.InheritedFromUniqueProcessId : 0;
}
}  // namespace

std::wstring HandleName(HANDLE h) { return ObjectText(h, kObjectName); }

int CloseNamedHandles(DWORD pid, const std::wstring& namePrefix, HandleSearch search) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process) return -1;
    std::vector<HANDLE> candidates;
    if (search == HandleSearch::kSystemList) candidates = ListedHandles(pid);
    if (candidates.empty()) candidates = EveryHandleValue();
    int closed = 0;
    for (HANDLE h : candidates) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) continue;
        bool match = MayHaveName(copy) && NameStartsWith(HandleName(copy), namePrefix);
        CloseHandle(copy);
        // The copy goes to this process, and is closed here: with no target, Wine closes nothing.
        if (match && DuplicateHandle(process, h, GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
            CloseHandle(copy);
            closed++;
        }
    }
    CloseHandle(process);
    return closed;
}

std::vector<std::wstring> NamedHandles(DWORD pid, const std::wstring& namePrefix) {
    std::vector<std::wstring> out;
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process) return out;
    std::vector<HANDLE> candidates = ListedHandles(pid);
    if (candidates.empty()) candidates = EveryHandleValue();
    for (HANDLE h : candidates) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) continue;
        std::wstring name = MayHaveName(copy) ? HandleName(copy) : std::wstring();
        CloseHandle(copy);
        if (NameStartsWith(name, namePrefix)) out.push_back(name);
    }
    CloseHandle(process);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<DWORD> ChildProcesses(DWORD parent, const std::wstring& image) {
    std::vector<DWORD> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(BaseName(entry.szExeFile).c_str(), image.c_str()) != 0) continue;
        // The snapshot's parent is checked against the process's own record of it.
        if (entry.th32ParentProcessID == parent && ParentOf(entry.th32ProcessID) == parent)
            out.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return out;
}

DWORD WaitForChildProcess(DWORD parent, const std::wstring& image, DWORD timeoutMs, const std::vector<DWORD>& known) {
    for (DWORD start = GetTickCount();; Sleep(5)) {
        for (DWORD pid : ChildProcesses(parent, image))
            if (std::find(known.begin(), known.end(), pid) == known.end()) return pid;
        if (GetTickCount() - start > timeoutMs) return 0;
    }
}

TokenTypes TokenTypesOf(DWORD pid) {
    TokenTypes types;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    HANDLE token = nullptr;
    if (!process) return types;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        types.type = ElevationType(token);
        TOKEN_LINKED_TOKEN linked = {};
        DWORD cb = 0;
        if (GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &cb)) {
            types.linked = ElevationType(linked.LinkedToken);
            CloseHandle(linked.LinkedToken);
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return types;
}

bool EndProcess(DWORD pid, UINT exitCode) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool ended = TerminateProcess(h, exitCode) && WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

}  // namespace e2e
