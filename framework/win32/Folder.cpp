#include "CFolder.h"
#include "FolderKey.h"

#include <winternl.h>

#include "WidePath.h"

// The handle walk on Windows: each entry opened by NtOpenFile relative to its folder's handle
// (OBJECT_ATTRIBUTES.RootDirectory) with FILE_OPEN_REPARSE_POINT, and checked with one
// NtQueryInformationFile(FileAllInformation): its attributes, links, 64-bit id and name. Wine
// follows a Unix symlink even so, and shows a file symlink as a plain file whose handle has the
// target's id and real name: the id and the name are what give such a link away.

namespace {
// Classes of GetFileInformationByHandleEx and NtQueryInformationFile, as documented; the
// toolchain's headers guard some of them by Windows version.
const int kIdInfo = 18;                      // FileIdInfo
const int kIdExtdDirectoryInfo = 19;         // FileIdExtdDirectoryInfo
const int kDispositionInfoEx = 21;           // FileDispositionInfoEx
const int kFileBasicInformation = 4;         // FILE_INFORMATION_CLASS
const int kFileInternalInformation = 6;
const int kFileNameInformation = 9;
const int kFileStandardInformation = 5;
const int kFileAllInformation = 18;
const int kFileRenameInformation = 10;
const DWORD kDispositionDelete = 0x1;        // FILE_DISPOSITION_FLAG_DELETE
const DWORD kDispositionPosix = 0x2;         // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
const DWORD kDispositionIgnoreReadOnly = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
const LONG kStatusBufferOverflow = (LONG)0x80000005;

struct IdExtdDirInfo {
    DWORD NextEntryOffset;
    DWORD FileIndex;
    LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
    DWORD FileAttributes;
    DWORD FileNameLength;
    DWORD EaSize;
    DWORD ReparsePointTag;
    BYTE FileId[16];
    WCHAR FileName[1];
};
struct IdInfo {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
};

const char kLink[] = "a link or reparse point";
const char kNotListed[] = "not the entry that its folder listed";
const char kLinks[] = "a file with more than one link";

// ntdll's calls, found as the framework finds its optional ones: the exe imports no more.
typedef LONG(NTAPI* OpenFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
typedef LONG(NTAPI* CreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                  ULONG, ULONG, ULONG, PVOID, ULONG);
typedef LONG(NTAPI* QueryFileFn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
typedef LONG(NTAPI* SetFileFn)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
typedef ULONG(NTAPI* StatusToErrorFn)(LONG);
struct NtCalls {
    OpenFileFn pfnOpen;
    CreateFileFn pfnCreate;
    QueryFileFn pfnQuery;
    SetFileFn pfnSet;
    StatusToErrorFn pfnError;
};
NtCalls g_nt;

bool HaveNt() {
    if (g_nt.pfnOpen && g_nt.pfnCreate && g_nt.pfnQuery && g_nt.pfnSet && g_nt.pfnError) return true;
    HMODULE h = GetModuleHandleW(L"ntdll.dll");
    if (!h) return false;
    g_nt.pfnOpen = reinterpret_cast<OpenFileFn>(reinterpret_cast<void*>(GetProcAddress(h, "NtOpenFile")));
    g_nt.pfnCreate = reinterpret_cast<CreateFileFn>(reinterpret_cast<void*>(GetProcAddress(h, "NtCreateFile")));
    g_nt.pfnQuery = reinterpret_cast<QueryFileFn>(reinterpret_cast<void*>(GetProcAddress(h, "NtQueryInformationFile")));
    g_nt.pfnSet = reinterpret_cast<SetFileFn>(reinterpret_cast<void*>(GetProcAddress(h, "NtSetInformationFile")));
    g_nt.pfnError = reinterpret_cast<StatusToErrorFn>(reinterpret_cast<void*>(GetProcAddress(h, "RtlNtStatusToDosError")));
    if (g_nt.pfnOpen && g_nt.pfnCreate && g_nt.pfnQuery && g_nt.pfnSet && g_nt.pfnError) return true;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
}

// What one volume was found to lack, shared by a handle opened by its path and every entry
// reached through it: a walk never leaves its volume, since a mount point is a name surrogate,
// which it never enters. One FAT stick or share so leaves every other volume as it is.
struct VolumeTraits {
    LONG nRefs;
    BOOL bLacks128Listing;    // the 128-bit listing is refused (Wine 8, FAT, older Windows, shares)
    DeleteForm firstDelete;   // the first form that the volume has not refused as unsupported
};

VolumeTraits* NewTraits() {
    VolumeTraits* p = static_cast<VolumeTraits*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(VolumeTraits)));
    if (p) {
        p->nRefs = 1;
        p->firstDelete = kDeletePosixIgnoringReadOnly;
    }
    return p;
}

VolumeTraits* ShareTraits(VolumeTraits* p) {
    p->nRefs++;  // the walks run on one thread at a time
    return p;
}

void ReleaseTraits(VolumeTraits* p) {
    if (p && --p->nRefs == 0) HeapFree(GetProcessHeap(), 0, p);
}

bool WideNamesEqual(const wchar_t* pszA, int cchA, const wchar_t* pszB, int cchB) {
    return CompareStringOrdinal(pszA, cchA, pszB, cchB, TRUE) == CSTR_EQUAL;
}

// What one FileAllInformation query tells of a handle; the name points into the buffer.
struct HandleFacts {
    DWORD dwAttributes;
    DWORD nLinks;
    DWORD64 nId;
    DWORD64 cbSize;
    LARGE_INTEGER lastWrite;
    const wchar_t* pszName;  // below its volume: "\dir\file"
    DWORD cchName;
};

// The buffer of one query: room for a name of MAX_PATH on the stack, more on the heap.
class AllInfo {
public:
    AllInfo() : m_p(&m_small.info) {}
    ~AllInfo() {
        if (m_p != &m_small.info) HeapFree(GetProcessHeap(), 0, m_p);
    }
    // FALSE with the last error set.
    BOOL Query(HANDLE h, HandleFacts& facts) {
        if (!QueryGrowing(h, kFileAllInformation)) return FALSE;
        facts.dwAttributes = m_p->BasicInformation.FileAttributes;
        facts.lastWrite = m_p->BasicInformation.LastWriteTime;
        facts.nLinks = m_p->StandardInformation.NumberOfLinks;
        facts.cbSize = (DWORD64)m_p->StandardInformation.EndOfFile.QuadPart;
        facts.nId = (DWORD64)m_p->InternalInformation.IndexNumber.QuadPart;
        facts.pszName = m_p->NameInformation.FileName;
        facts.cchName = m_p->NameInformation.FileNameLength / sizeof(WCHAR);
        return TRUE;
    }

    // The attributes and id alone: under Wine a folder's name costs a look at every folder
    // above it, and a folder swapped for a link shows a different id on its handle.
    static BOOL QueryKindAndId(HANDLE h, HandleFacts& facts) {
        IO_STATUS_BLOCK io;
        FILE_BASIC_INFORMATION basic;
        FILE_INTERNAL_INFORMATION internal;
        LONG status = g_nt.pfnQuery(h, &io, &basic, sizeof basic, kFileBasicInformation);
        if (status >= 0) status = g_nt.pfnQuery(h, &io, &internal, sizeof internal, kFileInternalInformation);
        if (status < 0) {
            SetLastError(g_nt.pfnError(status));
            return FALSE;
        }
        facts.dwAttributes = basic.FileAttributes;
        facts.lastWrite = basic.LastWriteTime;
        facts.nLinks = 1;
        facts.cbSize = 0;
        facts.nId = (DWORD64)internal.IndexNumber.QuadPart;
        facts.pszName = nullptr;
        facts.cchName = 0;
        return TRUE;
    }
    // What a file's copy needs, without its name: under Wine each name is a trip to the server.
    static BOOL QueryFile(HANDLE h, HandleFacts& facts) {
        IO_STATUS_BLOCK io;
        FILE_STANDARD_INFORMATION standard;
        if (!QueryKindAndId(h, facts)) return FALSE;
        LONG status = g_nt.pfnQuery(h, &io, &standard, sizeof standard, kFileStandardInformation);
        if (status < 0) {
            SetLastError(g_nt.pfnError(status));
            return FALSE;
        }
        facts.nLinks = standard.NumberOfLinks;
        facts.cbSize = (DWORD64)standard.EndOfFile.QuadPart;
        return TRUE;
    }
    // The handle's name alone into facts.
    BOOL QueryName(HANDLE h, HandleFacts& facts) {
        if (!QueryGrowing(h, kFileNameInformation)) return FALSE;
        const FILE_NAME_INFORMATION* pName = reinterpret_cast<const FILE_NAME_INFORMATION*>(m_p);
        facts.pszName = pName->FileName;
        facts.cchName = pName->FileNameLength / sizeof(WCHAR);
        return TRUE;
    }

private:
    // One class into the buffer, made room for a name of any length when the first is short.
    BOOL QueryGrowing(HANDLE h, int nClass) {
        IO_STATUS_BLOCK io;
        LONG status = g_nt.pfnQuery(h, &io, m_p, sizeof m_small, nClass);
        if (status == kStatusBufferOverflow) {
            DWORD cb = sizeof(FILE_ALL_INFORMATION) + 32768 * sizeof(WCHAR);
            void* p = HeapAlloc(GetProcessHeap(), 0, cb);
            if (!p) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            m_p = static_cast<FILE_ALL_INFORMATION*>(p);
            status = g_nt.pfnQuery(h, &io, m_p, cb, nClass);
        }
        if (status < 0) SetLastError(g_nt.pfnError(status));
        return status >= 0;
    }

    union {
        FILE_ALL_INFORMATION info;
        BYTE ab[sizeof(FILE_ALL_INFORMATION) + 2 * MAX_PATH * sizeof(WCHAR)];
    } m_small;
    FILE_ALL_INFORMATION* m_p;
};

const DWORD kListBytes = 8 * 1024;
const DWORD kNoNext = (DWORD)-1;  // the buffer's entries are all taken
}  // namespace

struct FolderState {
    HANDLE h;
    // The handle's own name below its volume, for its files' check, asked when first needed;
    // "" for a volume's root.
    wchar_t* pszName;
    DWORD cchName;
    bool bNamed;
    LARGE_INTEGER lastWrite;
    DWORD dwAttributes;
    VolumeTraits* pTraits;
    // The listing: a buffer of entries, the next one's offset, whether it is over.
    BYTE* pList;
    DWORD nNext;
    bool bFilled;  // some part was listed: a refusal after that is no unknown class
    BOOL bExtd;
    bool bEnded;
};

namespace {
// Keeps the name that facts hold as the folder's own.
bool KeepName(FolderState* p, const HandleFacts& facts) {
    // The root's name is "\"; below it, names are joined with one.
    DWORD cch = facts.cchName == 1 ? 0 : facts.cchName;
    p->pszName = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (cch + 1) * sizeof(wchar_t)));
    if (!p->pszName) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    CopyMemory(p->pszName, facts.pszName, cch * sizeof(wchar_t));
    p->pszName[cch] = 0;
    p->cchName = cch;
    p->bNamed = true;
    return true;
}

// The folder's own name, asked once.
bool EnsureName(FolderState* p) {
    if (p->bNamed) return true;
    AllInfo info;
    HandleFacts facts;
    return info.QueryName(p->h, facts) && KeepName(p, facts);
}

// The state of handle h, on the volume of pFrom (a state already there), or on one of its own
// when pFrom is null: a handle opened by its path learns its volume afresh.
FolderState* NewState(HANDLE h, const HandleFacts& facts, const FolderState* pFrom = nullptr) {
    FolderState* p = static_cast<FolderState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(FolderState)));
    VolumeTraits* pTraits = !p ? nullptr : pFrom ? ShareTraits(pFrom->pTraits) : NewTraits();
    if (!pTraits) {
        if (p) HeapFree(GetProcessHeap(), 0, p);
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    p->pTraits = pTraits;
    p->h = h;
    p->lastWrite = facts.lastWrite;
    p->dwAttributes = facts.dwAttributes;
    return p;
}

// The state of a handle that was opened by its path, which needs none of the facts that a check reads.
FolderState* FileState(HANDLE h) {
    HandleFacts facts = {};
    return NewState(h, facts);
}

// A folder as its entries' checks see it: its handle and its name below its volume.
struct FolderView {
    HANDLE h;
    const wchar_t* pszName;
    DWORD cchName;  // 0 for a volume's root
};

FolderView ViewOf(const FolderState* p) { return {p->h, p->pszName, p->cchName}; }


// Whether the handle's name is the folder's name, a backslash and the entry's name (cch units).
bool NamedAs(const HandleFacts& facts, const FolderView& folder, const wchar_t* pszName, int cch) {
    DWORD n = folder.cchName;
    return facts.cchName > n && WideNamesEqual(facts.pszName, (int)n, folder.pszName, (int)n) &&
           facts.pszName[n] == L'\\' && WideNamesEqual(facts.pszName + n + 1, (int)(facts.cchName - n - 1), pszName, cch);
}

// Opens name (cch units) relative to the folder's handle; the handle, or null with the last error set.
HANDLE OpenRelative(HANDLE hFolder, const wchar_t* pszName, int cch, ACCESS_MASK access, ULONG nOptions) {
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(pszName);
    name.Length = name.MaximumLength = (USHORT)(cch * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa = {sizeof oa, hFolder, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    LONG status = g_nt.pfnOpen(&h, access | SYNCHRONIZE, &oa, &io, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nOptions | FILE_SYNCHRONOUS_IO_NONALERT);
    if (status < 0) {
        SetLastError(g_nt.pfnError(status));
        return nullptr;
    }
    return h;
}

// Wine names the handle of "x." as "x": that is the entry when no "x" beside it is this file.
bool IsBareNameOf(const HandleFacts& facts, const FolderView& folder, const wchar_t* pszName, int cch) {
    int cchBare = cch;
    while (cchBare > 0 && (pszName[cchBare - 1] == L'.' || pszName[cchBare - 1] == L' ')) cchBare--;
    if (cchBare == cch || cchBare == 0 || !NamedAs(facts, folder, pszName, cchBare)) return false;
    HANDLE h = OpenRelative(folder.h, pszName, cchBare, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT);
    if (!h) return true;
    AllInfo info;
    HandleFacts bare;
    bool bOther = AllInfo::QueryKindAndId(h, bare) && bare.nId != facts.nId;
    CloseHandle(h);
    return bOther;
}

// The name check: the handle is the entry that its folder holds by that name, not what a link leads to.
bool IsNamed(const HandleFacts& facts, const FolderView& folder, const wchar_t* pszName, int cch) {
    return NamedAs(facts, folder, pszName, cch) || IsBareNameOf(facts, folder, pszName, cch);
}

// Whether the handle's 128-bit id is the listed one.
bool Same128(HANDLE h, const CFolder::Entry& e) {
    IdInfo id;
    if (!GetFileInformationByHandleEx(h, (FILE_INFO_BY_HANDLE_CLASS)kIdInfo, &id, sizeof id)) return false;
    DWORD64 nLow, nHigh;
    CopyMemory(&nLow, id.FileId, 8);
    CopyMemory(&nHigh, id.FileId + 8, 8);
    return nLow == e.nId && nHigh == e.nIdHigh;
}

// The id check, as IdCheckOf says; an entry listed with no id is checked by its name instead.
bool SameId(HANDLE h, const HandleFacts& facts, const CFolder::Entry& e, IdCheck check) {
    if (check == kCheckId128) return Same128(h, e);
    return check == kCheckName || facts.nId == e.nId;
}

// Whether a handle whose attributes show a reparse point stands for another name: by its own
// tag, which a listed tag may no longer be; one that cannot be read counts as a link.
bool HandleIsLink(HANDLE h, DWORD dwAttributes) {
    if (!(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return IsLinkTag(tag.ReparseTag) != FALSE;
}
}  // namespace

BOOL CFolder::Close() {
    FolderState* p = m_pState;
    m_pState = nullptr;
    if (!p) return TRUE;
    // The error that the caller may still read stays, unless the close has its own.
    DWORD dwError = GetLastError();
    BOOL bOk = CloseHandle(p->h);
    if (!bOk) dwError = GetLastError();
    if (p->pszName) HeapFree(GetProcessHeap(), 0, p->pszName);
    if (p->pList) HeapFree(GetProcessHeap(), 0, p->pList);
    ReleaseTraits(p->pTraits);
    HeapFree(GetProcessHeap(), 0, p);
    SetLastError(dwError);
    return bOk;
}

namespace {
// How much of a \\?\ path names the folder that holds its last part: "\\?\X:\" keeps its
// backslash, since without it, it would name the volume. 0 for a path with no such folder.
DWORD ParentLength(const wchar_t* pszPath, DWORD cch, DWORD* pnName) {
    DWORD nSlash = cch;
    while (nSlash > 0 && pszPath[nSlash - 1] != L'\\') nSlash--;
    *pnName = nSlash;
    if (nSlash < 2 || nSlash == cch) return 0;
    return pszPath[nSlash - 2] == L':' ? nSlash : nSlash - 1;
}

// Whether the entry that a listing found is the one named pszAsked (cch units): its own name or
// its short name, in any case.
bool IsNameOrShortName(const WIN32_FIND_DATAW& data, const wchar_t* pszAsked, int cch) {
    if (WideNamesEqual(data.cFileName, -1, pszAsked, cch)) return true;
    return data.cAlternateFileName[0] && WideNamesEqual(data.cAlternateFileName, -1, pszAsked, cch);
}

// The facts of a handle just opened; FALSE, with the handle closed and the last error kept,
// when they cannot be had.
BOOL QueryOrClose(HANDLE h, AllInfo& info, HandleFacts& facts) {
    if (info.Query(h, facts)) return TRUE;
    DWORD dwError = GetLastError();
    CloseHandle(h);
    SetLastError(dwError);
    return FALSE;
}
}  // namespace

// The entry is opened relative to the folder that holds it, under its name as that folder
// lists it (a short name comes back long), and checked as any listed entry: Wine follows a
// link even with FILE_FLAG_OPEN_REPARSE_POINT, so the path alone cannot tell.
BOOL CFolder::OpenPath(const char* pszPath, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    WidePath path(pszPath);
    if (!*pszPath) SetLastError(ERROR_FILE_NOT_FOUND);
    if (!*pszPath || !path.Get() || !HaveNt()) return FALSE;
    WideText full;
    DWORD cch = lstrlenW(path.Get());
    if (!full.Reserve(cch + 1)) return FALSE;
    lstrcpyW(full.Get(), path.Get());
    // A separator still at the end names a folder.
    bool bFolderOnly = cch > 7 && full.Get()[cch - 1] == L'\\' && full.Get()[cch - 2] != L':';
    if (bFolderOnly) full.Get()[--cch] = 0;
    DWORD nName = 0;
    DWORD nParent = ParentLength(full.Get(), cch, &nName);
    if (nParent == 0) {
        SetLastError(ERROR_BAD_PATHNAME);  // a volume itself is never a walk's start
        return FALSE;
    }
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(full.Get(), &data);
    if (hFind == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(hFind);
    // The listing takes the name as a pattern (* ? < > " and, under Wine, more): what it found
    // must be the name asked for or that entry's short name, never the first of its matches.
    if (!IsNameOrShortName(data, full.Get() + nName, (int)(cch - nName))) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    bool bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (bFolderOnly && !bFolder) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ACCESS_MASK access = (bFolder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : FILE_READ_DATA) | FILE_READ_ATTRIBUTES |
                         ((nFlags & kDelete) ? DELETE : 0);
    // The listing gives a reparse point's tag: only a name surrogate is a link, and any other
    // reparse point is opened through its filter, which supplies its data.
    bool bReparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool bLinked = bReparse && IsLinkTag(data.dwReserved0);
    bool bFollow = !bFolder && (nFlags & kFollowLink);
    // Wine deletes what a link leads to, so a link is never deleted here; a file that one
    // leads to may be read by its contents.
    if (bLinked && !bFollow) {
        m_pszRefused = kLink;
        return FALSE;
    }
    wchar_t cKept = full.Get()[nParent];
    full.Get()[nParent] = 0;
    HANDLE hParent = CreateFileW(full.Get(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, dwShare, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    full.Get()[nParent] = cKept;
    if (hParent == INVALID_HANDLE_VALUE) return FALSE;
    AllInfo parentInfo;
    HandleFacts parentFacts;
    if (!QueryOrClose(hParent, parentInfo, parentFacts)) return FALSE;
    FolderView parent = {hParent, parentFacts.pszName, parentFacts.cchName == 1 ? 0 : parentFacts.cchName};
    int cchName = lstrlenW(data.cFileName);
    ULONG nOptions = (bFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | (bReparse ? 0 : FILE_OPEN_REPARSE_POINT);
    HANDLE h = OpenRelative(hParent, data.cFileName, cchName, access, nOptions);
    AllInfo info;
    HandleFacts facts;
    bool bFacts = h && QueryOrClose(h, info, facts);
    DWORD dwError = GetLastError();
    bool bEntry = bFacts && IsNamed(facts, parent, data.cFileName, cchName) && !HandleIsLink(h, facts.dwAttributes) &&
                  ((facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == bFolder;
    CloseHandle(hParent);
    if (!bFacts) {
        SetLastError(dwError);
        return FALSE;
    }
    if (!bEntry && !(bFollow && !(facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        m_pszRefused = kLink;
        return FALSE;
    }
    m_pState = NewState(h, facts);
    if (!m_pState) return FALSE;
    if (bFolder && !KeepName(m_pState, facts)) {
        Close();
        return FALSE;
    }
    m_bFolder = bFolder;
    m_cbSize = bFolder ? 0 : facts.cbSize;
    return TRUE;
}

BOOL CFolder::OpenChild(const CFolder& parent, const Entry& e, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    bool bFolder = e.kind == kEntryFolder;
    bool bFollow = !bFolder && (nFlags & kFollowLink);
    // Never opened: Wine would follow it, and delete what it leads to.
    if ((e.kind == kEntryOtherLink || e.kind == kEntryFileLink) && !bFollow) {
        m_pszRefused = kLink;
        return FALSE;
    }
    WideText name;
    if (!WidenText(e.szName, name) || !HaveNt()) return FALSE;
    int cch = lstrlenW(name.Get());
    ACCESS_MASK access = (bFolder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : FILE_READ_DATA) | FILE_READ_ATTRIBUTES |
                         ((nFlags & kDelete) ? DELETE : 0);
    // A reparse point that is no link is opened through its filter, which supplies its data
    // (a placeholder that cannot be fetched fails with the system's error); it is then checked
    // as a folder is, since that open would follow a link put in its place.
    bool bFiltered = e.dwReparseTag != 0;
    ULONG nOptions = (bFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
                     (bFollow || bFiltered ? 0 : FILE_OPEN_REPARSE_POINT);
    FolderState* pParent = parent.m_pState;
    HANDLE h = OpenRelative(pParent->h, name.Get(), cch, access, nOptions);
    if (!h) return FALSE;
    AllInfo info;
    HandleFacts facts;
    bool bCheck = bFolder || bFiltered || ((nFlags & kChecked) && !bFollow);
    IdCheck idCheck = IdCheckOf(e);
    // A file that is checked is named too: under Wine its name is all that gives a link away;
    // so is a folder listed with no id.
    bool bNamed = bCheck && (!bFolder || idCheck == kCheckName);
    bool bQueried = bNamed ? info.Query(h, facts) : bFolder ? AllInfo::QueryKindAndId(h, facts) : AllInfo::QueryFile(h, facts);
    if (!bQueried || (bNamed && !EnsureName(pParent))) {
        DWORD dwError = GetLastError();
        CloseHandle(h);
        SetLastError(dwError);
        return FALSE;
    }
    if (bCheck) {
        if (HandleIsLink(h, facts.dwAttributes)) m_pszRefused = kLink;
        else if (((facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != bFolder || !SameId(h, facts, e, idCheck))
            m_pszRefused = kNotListed;
        else if (bNamed && !IsNamed(facts, ViewOf(pParent), name.Get(), cch))
            m_pszRefused = kNotListed;
    }
    if (!m_pszRefused && !bFolder && (nFlags & kSingleLink) && facts.nLinks != 1) m_pszRefused = kLinks;
    if (m_pszRefused) {
        CloseHandle(h);
        return FALSE;
    }
    m_pState = NewState(h, facts, pParent);
    if (!m_pState) return FALSE;
    m_bFolder = bFolder;
    m_cbSize = bFolder ? 0 : facts.cbSize;
    return TRUE;
}

BOOL CFolder::MakeChild(const CFolder& parent, const char* pszName) {
    Close();
    m_pszRefused = nullptr;
    WideText name;
    if (!WidenText(pszName, name) || !HaveNt()) return FALSE;
    UNICODE_STRING us;
    us.Buffer = name.Get();
    us.Length = us.MaximumLength = (USHORT)(lstrlenW(name.Get()) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa = {sizeof oa, parent.m_pState->h, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    // FILE_CREATE: only where nothing has the name, so a link put there first is never followed.
    const ULONG kFileCreate = 2;
    LONG status = g_nt.pfnCreate(&h, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &io,
                                 nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 kFileCreate, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                 nullptr, 0);
    if (status < 0) {
        SetLastError(g_nt.pfnError(status));
        return FALSE;
    }
    HandleFacts facts;
    if (!AllInfo::QueryKindAndId(h, facts)) {
        DWORD dwError = GetLastError();
        CloseHandle(h);
        SetLastError(dwError);
        return FALSE;
    }
    m_pState = NewState(h, facts, parent.m_pState);
    m_bFolder = TRUE;
    m_cbSize = 0;
    return m_pState != nullptr;
}

namespace {
BOOL TryListing(void* pContext, BOOL b128, DWORD* pdwError) {
    FolderState* p = static_cast<FolderState*>(pContext);
    int nClass = b128 ? kIdExtdDirectoryInfo : FileIdBothDirectoryInfo;
    BOOL bOk = GetFileInformationByHandleEx(p->h, (FILE_INFO_BY_HANDLE_CLASS)nClass, p->pList, kListBytes);
    *pdwError = bOk ? 0 : GetLastError();
    return bOk;
}

// Fills the listing's buffer with its next entries; FALSE at its end (last error 0) or on a failure.
BOOL FillListing(FolderState* p) {
    if (!p->pList) {
        p->pList = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kListBytes));
        if (!p->pList) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        p->bExtd = !p->pTraits->bLacks128Listing;
    }
    // A volume without the 128-bit listing (Wine 8 too) lists 64-bit ids from then on.
    DWORD dwError = ListWithFallback(TryListing, p, p->bFilled, &p->bExtd, &p->pTraits->bLacks128Listing);
    if (dwError == 0) {
        p->bFilled = true;
        p->nNext = 0;
        return TRUE;
    }
    SetLastError(dwError == ERROR_NO_MORE_FILES ? 0 : dwError);
    return FALSE;
}

bool IsDots(const wchar_t* psz, DWORD cch) { return (cch == 1 && psz[0] == L'.') || (cch == 2 && psz[0] == L'.' && psz[1] == L'.'); }
}  // namespace

BOOL CFolder::Next(Entry* pEntry) {
    FolderState* p = m_pState;
    for (;;) {
        if (p->bEnded) return FALSE;
        if (!p->pList || p->nNext == kNoNext) {
            if (!FillListing(p)) {
                m_dwListingError = GetLastError();
                p->bEnded = true;
                HeapFree(GetProcessHeap(), 0, p->pList);
                p->pList = nullptr;
                return FALSE;
            }
        }
        const BYTE* pAt = p->pList + p->nNext;
        DWORD nOffset, dwAttributes, cbName, dwTag;
        const wchar_t* pszName;
        if (p->bExtd) {
            const IdExtdDirInfo* pInfo = reinterpret_cast<const IdExtdDirInfo*>(pAt);
            nOffset = pInfo->NextEntryOffset;
            dwAttributes = pInfo->FileAttributes;
            cbName = pInfo->FileNameLength;
            pszName = pInfo->FileName;
            dwTag = pInfo->ReparsePointTag;
            pEntry->cbSize = (DWORD64)pInfo->EndOfFile.QuadPart;
            CopyMemory(&pEntry->nId, pInfo->FileId, 8);
            CopyMemory(&pEntry->nIdHigh, pInfo->FileId + 8, 8);
            pEntry->bId128 = TRUE;
        } else {
            const FILE_ID_BOTH_DIR_INFO* pInfo = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(pAt);
            nOffset = pInfo->NextEntryOffset;
            dwAttributes = pInfo->FileAttributes;
            cbName = pInfo->FileNameLength;
            pszName = pInfo->FileName;
            dwTag = pInfo->EaSize;  // a reparse point's tag, as FindFirstFileW's dwReserved0 takes it
            pEntry->cbSize = (DWORD64)pInfo->EndOfFile.QuadPart;
            pEntry->nId = (DWORD64)pInfo->FileId.QuadPart;
            pEntry->nIdHigh = 0;
            pEntry->bId128 = FALSE;
        }
        p->nNext = nOffset ? p->nNext + nOffset : kNoNext;
        DWORD cch = cbName / sizeof(wchar_t);
        if (IsDots(pszName, cch)) continue;
        // A name that the code page cannot hold exactly comes back empty: no guess at its
        // spelling can be handed back to the system as the same entry.
        int n = NarrowInto(pszName, (int)cch, pEntry->szName, (int)sizeof pEntry->szName - 1);
        pEntry->szName[n > 0 ? n : 0] = 0;
        BOOL bReparse = (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        pEntry->kind = KindOfListed((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, bReparse, dwTag);
        pEntry->dwReparseTag = bReparse && !IsLinkTag(dwTag) ? dwTag : 0;
        return TRUE;
    }
}

BOOL CFolder::Read(void* pBuffer, DWORD cb, DWORD* pcbRead) {
    *pcbRead = 0;
    return ReadFile(m_pState->h, pBuffer, cb, pcbRead, nullptr);
}

namespace {
// Writes all of cb bytes. A short write (Wine's answer when the disk fills) is written on from
// where it stopped, so that the failure comes with the system's own error.
BOOL WriteAll(HANDLE hOut, const BYTE* p, DWORD cb) {
    while (cb > 0) {
        DWORD cbWritten = 0;
        if (!WriteFile(hOut, p, cb, &cbWritten, nullptr)) return FALSE;
        if (cbWritten == 0) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        p += cbWritten;
        cb -= cbWritten;
    }
    return TRUE;
}

// hIn from its current offset into the file that pszTarget names, created as dwCreation says,
// with the source's attributes and time of last write, as CopyFileW does. A file that was
// created and then not written whole is removed again. With phKept the new file's handle,
// which may also rename and delete it, is left open there.
BOOL CopyHandleTo(HANDLE hIn, DWORD dwAttributes, const LARGE_INTEGER& lastWrite, const wchar_t* pszTarget,
                  DWORD dwCreation, HANDLE* phKept) {
    DWORD dwKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    dwAttributes &= dwKept;
    HANDLE hOut = CreateFileW(pszTarget, GENERIC_WRITE | (phKept ? DELETE : 0), 0, nullptr, dwCreation,
                              dwAttributes ? dwAttributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) return FALSE;
    const DWORD kChunk = 64 * 1024;
    BYTE* pBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kChunk));
    BOOL bOk = pBuffer != nullptr;
    if (!bOk) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    for (DWORD cbRead = 0; bOk;) {
        bOk = ReadFile(hIn, pBuffer, kChunk, &cbRead, nullptr);
        if (!bOk || cbRead == 0) break;
        bOk = WriteAll(hOut, pBuffer, cbRead);
    }
    DWORD dwError = bOk ? 0 : GetLastError();
    if (pBuffer) HeapFree(GetProcessHeap(), 0, pBuffer);
    FILETIME written = {lastWrite.LowPart, (DWORD)lastWrite.HighPart};
    if (bOk) SetFileTime(hOut, nullptr, nullptr, &written);
    if (bOk && phKept) {
        *phKept = hOut;
        return TRUE;
    }
    if (!CloseHandle(hOut) && bOk) {
        bOk = FALSE;
        dwError = GetLastError();
    }
    if (!bOk) {
        DeleteFileW(pszTarget);  // a part-written file is no copy
        SetLastError(dwError);
    }
    return bOk;
}
}  // namespace

BOOL CFolder::CopyTo(const char* pszTarget) {
    WidePath target(pszTarget);
    if (!target.Get()) return FALSE;
    return CopyHandleTo(m_pState->h, m_pState->dwAttributes, m_pState->lastWrite, target.Get(), CREATE_ALWAYS, nullptr);
}

BOOL CFolder::CopyToNew(const char* pszNew, CFolder* pKept) {
    WidePath target(pszNew);
    if (!target.Get()) return FALSE;
    HANDLE hKept = nullptr;
    if (pKept) pKept->Close();
    if (!CopyHandleTo(m_pState->h, m_pState->dwAttributes, m_pState->lastWrite, target.Get(), CREATE_NEW,
                      pKept ? &hKept : nullptr))
        return FALSE;
    return !pKept || pKept->Hold(FileState(hKept), FALSE);
}

namespace {
// Opens a target as a replacement needs it (see OpenTarget): INVALID_HANDLE_VALUE, with the
// error, when refused.
HANDLE OpenReplaceable(const wchar_t* pszPath, BOOL bRenameOnly, BOOL* pbReadOnly) {
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD dwAccess = bRenameOnly ? DELETE : GENERIC_WRITE | DELETE;
    HANDLE h = CreateFileW(pszPath, dwAccess, dwShare, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD dwError = GetLastError();
    if (h == INVALID_HANDLE_VALUE && dwError == ERROR_ACCESS_DENIED && !bRenameOnly) {
        // No one may write a read-only file, and renaming it needs no change to it.
        DWORD dwAttributes = GetFileAttributesW(pszPath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY) &&
            !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            h = CreateFileW(pszPath, DELETE, dwShare, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            dwError = GetLastError();
            *pbReadOnly = TRUE;
        }
    }
    SetLastError(dwError);
    return h;
}
}  // namespace

BOOL CFolder::OpenFolder(const char* pszPath) {
    Close();
    m_pszRefused = nullptr;
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    HANDLE h = CreateFileW(path.Get(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FILE_BASIC_INFO basic = {};
    BOOL bAsked = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    if (!bAsked || !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DWORD dwError = bAsked ? ERROR_DIRECTORY : GetLastError();
        CloseHandle(h);
        SetLastError(dwError);
        return FALSE;
    }
    return Hold(FileState(h), TRUE);
}

BOOL CFolder::OpenTarget(const char* pszPath, BOOL bRenameOnly) {
    Close();
    m_pszRefused = nullptr;
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    BOOL bReadOnly = FALSE;
    HANDLE h = OpenReplaceable(path.Get(), bRenameOnly, &bReadOnly);
    if (h == INVALID_HANDLE_VALUE || !Hold(FileState(h), FALSE)) return FALSE;
    if (bReadOnly) m_pState->dwAttributes = FILE_ATTRIBUTE_READONLY;  // a handle by path has no facts else
    return TRUE;
}

BOOL CFolder::OpenToDelete(const char* pszPath) {
    Close();
    m_pszRefused = nullptr;
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(path.Get(), DELETE, dwShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return h != INVALID_HANDLE_VALUE && Hold(FileState(h), FALSE);
}

namespace {
const int kFileLinkInformation = 11;
const int kFileRenameInformationEx = 65;
const DWORD kRenameReplace = 0x1;            // FILE_RENAME_REPLACE_IF_EXISTS
const DWORD kRenamePosix = 0x2;              // FILE_RENAME_POSIX_SEMANTICS
const DWORD kRenameIgnoreReadOnly = 0x40;    // FILE_RENAME_IGNORE_READONLY_ATTRIBUTE

// Names the file of handle h pszPath through the native class nClass (a rename or a link),
// whose first field (a BOOLEAN to replace, or the Ex classes' flags) is dwFirst.
BOOL SetNameThrough(HANDLE h, const char* pszPath, int nClass, DWORD dwFirst) {
    WidePath path(pszPath);
    if (!path.Get() || !HaveNt()) return FALSE;
    // The native call takes the system's own form of the path: "\\?\" there is "\??\".
    const wchar_t* psz = path.Get();
    DWORD cch = lstrlenW(psz);
    if (cch < 4 || psz[0] != L'\\' || psz[1] != L'\\' || (psz[2] != L'?' && psz[2] != L'.') || psz[3] != L'\\') {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    DWORD cb = sizeof(FILE_RENAME_INFO) + cch * sizeof(wchar_t);
    FILE_RENAME_INFO* pInfo = static_cast<FILE_RENAME_INFO*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cb));
    if (!pInfo) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The link's and the rename's records share this layout; the first field takes 4 bytes.
    *reinterpret_cast<DWORD*>(pInfo) = dwFirst;
    pInfo->RootDirectory = nullptr;
    pInfo->FileNameLength = cch * sizeof(wchar_t);
    CopyMemory(pInfo->FileName, psz, cch * sizeof(wchar_t));
    pInfo->FileName[1] = L'?';
    pInfo->FileName[2] = L'?';
    IO_STATUS_BLOCK io;
    LONG status = g_nt.pfnSet(h, &io, pInfo, cb, nClass);
    HeapFree(GetProcessHeap(), 0, pInfo);
    if (status < 0) SetLastError(g_nt.pfnError(status));
    return status >= 0;
}
}  // namespace

BOOL CFolder::RenameTo(const char* pszPath) { return SetNameThrough(m_pState->h, pszPath, kFileRenameInformation, FALSE); }

BOOL CFolder::ReplaceTo(const char* pszPath, BOOL bPosix) {
    if (bPosix)
        return SetNameThrough(m_pState->h, pszPath, kFileRenameInformationEx, kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly);
    return SetNameThrough(m_pState->h, pszPath, kFileRenameInformation, TRUE);
}

BOOL CFolder::LinkTo(const char* pszPath) { return SetNameThrough(m_pState->h, pszPath, kFileLinkInformation, FALSE); }

BOOL CFolder::FileNumber(DWORD64* pnNumber) const {
    if (!HaveNt()) return FALSE;
    LARGE_INTEGER n;
    IO_STATUS_BLOCK io;
    LONG status = g_nt.pfnQuery(m_pState->h, &io, &n, sizeof n, kFileInternalInformation);
    if (status < 0) {
        SetLastError(g_nt.pfnError(status));
        return FALSE;
    }
    *pnNumber = (DWORD64)n.QuadPart;
    return TRUE;
}

BOOL CFolder::IsReadOnly() const {
    if (m_pState->dwAttributes & FILE_ATTRIBUTE_READONLY) return TRUE;
    // Opened for writing: the attribute may still be set where the system lets that be (root
    // under Wine), so the handle is asked.
    FILE_BASIC_INFO basic = {};
    return GetFileInformationByHandleEx(m_pState->h, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

BOOL IsOutOfHandles(DWORD dwError) { return dwError == ERROR_TOO_MANY_OPEN_FILES || dwError == ERROR_NO_SYSTEM_RESOURCES; }

BOOL IsMissing(DWORD dwError) { return dwError == ERROR_FILE_NOT_FOUND; }

namespace {
BOOL TryDelete(void* pContext, DeleteForm form, DWORD* pdwError) {
    HANDLE h = static_cast<HANDLE>(pContext);
    BOOL bOk;
    if (form == kDeleteOnClose) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        bOk = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    } else {
        DWORD dwFlags = kDispositionDelete | kDispositionPosix | (form == kDeletePosixIgnoringReadOnly ? kDispositionIgnoreReadOnly : 0);
        bOk = SetFileInformationByHandle(h, (FILE_INFO_BY_HANDLE_CLASS)kDispositionInfoEx, &dwFlags, sizeof dwFlags);
    }
    *pdwError = bOk ? 0 : GetLastError();
    return bOk;
}
}  // namespace

BOOL CFolder::Delete() {
    DWORD dwError = DeleteByForms(TryDelete, m_pState->h, &m_pState->pTraits->firstDelete);
    if (dwError) SetLastError(dwError);
    return dwError == 0;
}

CString CFolder::FinalPath() const {
    WideText final;
    DWORD n = 0;
    // The walks take either form.
    const wchar_t* psz = PlainFinalPath(m_pState->h, final, &n);
    if (!psz) return CString();
    int cb = NarrowInto(psz, (int)n, nullptr, 0);
    if (cb <= 0) return CString();
    CString str;
    str.Preallocate(cb);
    char* pszOut = str.GetBuffer();
    if (NarrowInto(psz, (int)n, pszOut, cb) != cb) return CString();
    pszOut[cb] = 0;
    return CString((const char*)pszOut);
}

BOOL CFolder::OpenAgain(const CFolder& held, UINT nFlags) {
    Close();
    m_pszRefused = nullptr;
    if (!HaveNt()) return FALSE;
    FolderState* pHeld = held.m_pState;
    bool bFolder = held.m_bFolder != FALSE;
    ACCESS_MASK access = (bFolder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : FILE_READ_DATA) | FILE_READ_ATTRIBUTES |
                         ((nFlags & kDelete) ? DELETE : 0);
    // An empty name relative to a handle names that handle's own file, as ReOpenFile opens it.
    ULONG nOptions = (bFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT;
    HANDLE h = OpenRelative(pHeld->h, L"", 0, access, nOptions);
    if (!h) return FALSE;
    HandleFacts facts;
    HandleFacts heldFacts;
    if (!(bFolder ? AllInfo::QueryKindAndId(h, facts) : AllInfo::QueryFile(h, facts)) ||
        !AllInfo::QueryKindAndId(pHeld->h, heldFacts)) {
        DWORD dwError = GetLastError();
        CloseHandle(h);
        SetLastError(dwError);
        return FALSE;
    }
    // Wine may open relative to a handle by the path that the handle was opened with (it deletes
    // so): another entry put at that name since would be opened instead. Its id gives it away.
    if (facts.nId != heldFacts.nId || ((facts.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != bFolder) {
        CloseHandle(h);
        m_pszRefused = kNotListed;
        return FALSE;
    }
    m_pState = NewState(h, facts, pHeld);
    if (!m_pState) return FALSE;
    m_bFolder = bFolder;
    m_cbSize = bFolder ? 0 : facts.cbSize;
    return TRUE;
}

CString FolderKey(const CFolder& folder) {
    FileIdentity id;
    if (!folder.m_pState || !IdentityOfHandle(folder.m_pState->h, id)) return CString();
    return KeyOfIdentity(id);
}

namespace {
// How much of a \\?\ path is its root, backslash included: "\\?\X:\", "\\?\UNC\server\share\".
DWORD RootPartLength(const wchar_t* p, DWORD cch) {
    DWORD nParts = cch >= 8 && WideNamesEqual(p + 4, 4, L"UNC\\", 4) ? 3 : 1;
    DWORD i = 4;
    for (; i < cch && nParts; i++)
        if (p[i] == L'\\') nParts--;
    return i;
}

// A key in front of the list.
void Prepend(CString strKey, CString& strKeys) {
    if (!strKeys.IsEmpty()) strKey += " ";
    strKeys = strKey + strKeys;
}

// The key of an open handle into the front of the list.
bool PrependKey(HANDLE h, CString& strKeys) {
    FileIdentity id;
    if (!IdentityOfHandle(h, id)) return false;
    Prepend(KeyOfIdentity(id), strKeys);
    return true;
}

// The volumes' roots are the system's: each one's key is asked once a run, by its text.
struct KeptRoot {
    wchar_t sz[64];
    CString strKey;
};
KeptRoot g_aRoots[8];
int g_nRoots;

// The root's key (pszRoot, cch units, its handle h) into the front of the list.
bool PrependRootKey(HANDLE h, const wchar_t* pszRoot, DWORD cch, CString& strKeys) {
    for (int i = 0; i < g_nRoots; i++) {
        if (!WideNamesEqual(g_aRoots[i].sz, -1, pszRoot, (int)cch)) continue;
        Prepend(g_aRoots[i].strKey, strKeys);
        return true;
    }
    if (!PrependKey(h, strKeys)) return false;
    if (g_nRoots < 8 && cch < 64) {
        KeptRoot& kept = g_aRoots[g_nRoots++];
        CopyMemory(kept.sz, pszRoot, cch * sizeof(wchar_t));
        kept.sz[cch] = 0;
        kept.strKey = strKeys;  // the only key so far
    }
    return true;
}
}  // namespace

// Windows opens no folder's parent by its handle: the chain goes down the handle's final path
// instead, its root by that path and each folder below relative to the one above it, as itself,
// and holds only when the last one is the folder itself.
CString FolderChainKeys(const CFolder& folder, const CString* pOwnKey) {
    if (!folder.m_pState || !HaveNt()) return CString();
    HANDLE hFolder = folder.m_pState->h;
    WideText final;
    DWORD n = GetFinalPathNameByHandleW(hFolder, final.Get(), final.Capacity(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final.Capacity() && final.Reserve(n + 1))
        n = GetFinalPathNameByHandleW(hFolder, final.Get(), final.Capacity(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    wchar_t* p = final.Get();
    if (n < 7 || n >= final.Capacity() || p[0] != L'\\' || p[1] != L'\\' || p[2] != L'?' || p[3] != L'\\') return CString();
    DWORD nRoot = RootPartLength(p, n);
    wchar_t cKept = p[nRoot];
    p[nRoot] = 0;
    HANDLE hAt = CreateFileW(p, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    p[nRoot] = cKept;
    if (hAt == INVALID_HANDLE_VALUE) return CString();
    CString strKeys;
    bool bOk = PrependRootKey(hAt, p, nRoot, strKeys);
    for (DWORD i = nRoot; bOk && i < n;) {
        DWORD nEnd = i;
        while (nEnd < n && p[nEnd] != L'\\') nEnd++;
        // The final path has its links resolved: a folder where a volume is mounted is followed
        // into that volume, and a link put on the way since leads elsewhere than the folder.
        HANDLE hNext = nEnd > i ? OpenRelative(hAt, p + i, (int)(nEnd - i), FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                               FILE_DIRECTORY_FILE)
                                : nullptr;
        bOk = hNext != nullptr && PrependKey(hNext, strKeys);
        CloseHandle(hAt);
        hAt = hNext;
        i = nEnd + 1;
    }
    if (hAt) CloseHandle(hAt);
    // The folder moved while it was asked, or a part of that path was swapped: nothing is told.
    CString strOwn = pOwnKey ? *pOwnKey : FolderKey(folder);
    int nOwn = strOwn.GetLength();
    bool bSelf = bOk && nOwn > 0 && strKeys.GetLength() >= nOwn && (strKeys.GetLength() == nOwn || strKeys.GetAt(nOwn) == ' ');
    for (int j = 0; bSelf && j < nOwn; j++) bSelf = strKeys.GetAt(j) == strOwn.GetAt(j);
    if (!bSelf) return CString();
    return strKeys;
}
