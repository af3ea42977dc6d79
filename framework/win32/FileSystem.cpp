#include "FileSystem.h"

#include "CFolder.h"

#include "WidePath.h"

// Every call goes through the wide API with the path's WidePath form: names beyond the
// ANSI code page and paths of any length reach the system as they are.

EntryKind KindOfAttributes(DWORD dwAttributes) {
    // A reparse point may lead anywhere; under Wine even a file link hides behind plain
    // attributes, and one that shows is never followed.
    if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryOtherLink : kEntryFileLink;
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kEntryFolder : kEntryFile;
}

namespace {
// A reparse point's kind by the tag that its folder's listing gives: only a name surrogate is
// a link. The entry found must be the one named, since the listing takes the name as a pattern.
EntryKind KindOfReparsePoint(const wchar_t* pszPath, DWORD dwAttributes) {
    WIN32_FIND_DATAW found;
    HANDLE hFind = FindFirstFileW(pszPath, &found);
    if (hFind == INVALID_HANDLE_VALUE) return KindOfAttributes(dwAttributes);
    FindClose(hFind);
    const wchar_t* pszName = pszPath + lstrlenW(pszPath);
    while (pszName > pszPath && pszName[-1] != L'\\') pszName--;
    if (CompareStringOrdinal(found.cFileName, -1, pszName, -1, TRUE) != CSTR_EQUAL) return KindOfAttributes(dwAttributes);
    return KindOfListed((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, TRUE, found.dwReserved0);
}
}  // namespace

EntryKind ExamineEntry(const char* pszPath, DWORD64* pcbSize) {
    WidePath path(pszPath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!*pszPath || !path.Get() || !GetFileAttributesExW(path.Get(), GetFileExInfoStandard, &data)) return kEntryMissing;
    if (pcbSize) *pcbSize = (DWORD64)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return KindOfReparsePoint(path.Get(), data.dwFileAttributes);
    return KindOfAttributes(data.dwFileAttributes);
}

BOOL MakeFolder(const char* pszPath) {
    WidePath path(pszPath);
    return path.Get() && CreateDirectoryW(path.Get(), nullptr);
}

namespace {
bool IsNoId128(const BYTE* pab) {
    bool bZeros = true, bOnes = true;
    for (int i = 0; i < 16; i++) {
        bZeros = bZeros && pab[i] == 0;
        bOnes = bOnes && pab[i] == 0xFF;
    }
    return bZeros || bOnes;
}
}  // namespace

BOOL IdentityOfHandle(HANDLE h, FileIdentity& id) {
    ZeroMemory(&id, sizeof id);
    // One question where the volume answers it: FileIdInfo gives the volume and the 128-bit id
    // together (ReFS and Dev Drives keep ids that the 64-bit index cannot hold), and each question
    // of the volume is a trip to Wine's mount manager. Its low halves are the older call's answer.
    FILE_ID_INFO full;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full) && !IsNoId128(full.FileId.Identifier)) {
        id.b128 = TRUE;
        id.nVolume128 = full.VolumeSerialNumber;
        CopyMemory(id.ab128, full.FileId.Identifier, sizeof id.ab128);
        id.dwVolume = (DWORD)full.VolumeSerialNumber;
        CopyMemory(&id.nIndex, full.FileId.Identifier, sizeof id.nIndex);
        return TRUE;
    }
    // Older systems and some file systems refuse the class (an id of all zeros or all ones is
    // none, and proves nothing): the 64-bit index is then all there is.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return FALSE;
    id.dwVolume = info.dwVolumeSerialNumber;
    id.nIndex = (DWORD64)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return TRUE;
}

BOOL SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    if (!a.b128 || !b.b128) return a.dwVolume == b.dwVolume && a.nIndex == b.nIndex;
    bool bSame = a.nVolume128 == b.nVolume128;
    for (int i = 0; bSame && i < 16; i++) bSame = a.ab128[i] == b.ab128[i];
    return bSame;
}

namespace {
// Whether two UTF-16 texts name the same thing: ordinal and case-insensitive, as NTFS compares.
bool WideNamesEqual(const wchar_t* pszA, int cchA, const wchar_t* pszB, int cchB) {
    return CompareStringOrdinal(pszA, cchA, pszB, cchB, TRUE) == CSTR_EQUAL;
}

// A folder or file opened to be asked about, whatever it is; links followed.
HANDLE OpenToAsk(const wchar_t* pszPath) {
    return CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A UTF-16 text as a narrow string in the code page; empty when the code page cannot hold it.
CString NarrowString(const wchar_t* psz, int cch) {
    int n = cch > 0 ? NarrowInto(psz, cch, nullptr, 0) : -1;
    if (n <= 0) return CString();
    CString str;
    str.Preallocate(n);
    char* pszOut = str.GetBuffer();
    if (NarrowInto(psz, cch, pszOut, n) != n) return CString();
    pszOut[n] = 0;
    return CString((const char*)pszOut);
}
}  // namespace

CString CanonicalPath(const char* pszPath) {
    WideText text;
    WideText full;
    if (!*pszPath || !WidenText(pszPath, text)) return CString();
    // GetFullPathNameW has made every / a \. Keep "X:\" whole; drop any other trailing separator.
    DWORD n = FullWidePath(text.Get(), full);
    while (n > 3 && full.Get()[n - 1] == L'\\') n--;
    return NarrowString(full.Get(), (int)n);
}

CString CurrentFolder() {
    WideText folder;
    DWORD n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    if (n >= folder.Capacity() && folder.Reserve(n)) n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    return n > 0 && n < folder.Capacity() ? NarrowString(folder.Get(), (int)n) : CString();
}

BOOL MakeCurrentFolder(const char* pszPath) {
    WideText path;
    return WidenText(pszPath, path) && SetCurrentDirectoryW(path.Get());
}

CString PathInCurrentFolder(const char* pszName) {
    WideText folder;
    DWORD n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    if (n >= folder.Capacity() && folder.Reserve(n)) n = GetCurrentDirectoryW(folder.Capacity(), folder.Get());
    CString str = n < folder.Capacity() && *pszName ? NarrowString(folder.Get(), (int)n) : CString();
    if (str.IsEmpty()) return str;
    // "C:\" ends in its separator; every other folder is named without one.
    if (folder.Get()[n - 1] != L'\\') str += "\\";
    str += pszName;
    return str;
}

BOOL PathTextsEqual(const char* pszA, const char* pszB) {
    WideText a;
    WideText b;
    return WidenText(pszA, a) && WidenText(pszB, b) && WideNamesEqual(a.Get(), -1, b.Get(), -1);
}

const char* NextPathChar(const char* p) {
    if (!*p) return p;
    // A lead byte before the terminator stands alone: the text ends there.
    return IsDBCSLeadByteEx(CP_ACP, (BYTE)*p) && p[1] ? p + 2 : p + 1;
}

int PathCharCount(const char* psz, int nBytes) {
    if (nBytes == 0) return 0;
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, psz, nBytes, nullptr, 0);
    return n > 0 ? n : -1;
}

namespace {
// The identity of what the path names, and with pFinal its final path (\\?\ form); FALSE when
// it cannot be opened and asked.
bool IdentityOf(const wchar_t* pszPath, FileIdentity& id, WideText* pFinal = nullptr) {
    HANDLE h = OpenToAsk(pszPath);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool bOk = IdentityOfHandle(h, id) != FALSE;
    if (bOk && pFinal) {
        DWORD n = GetFinalPathNameByHandleW(h, pFinal->Get(), pFinal->Capacity(), 0);
        if (n >= pFinal->Capacity() && pFinal->Reserve(n + 1)) n = GetFinalPathNameByHandleW(h, pFinal->Get(), pFinal->Capacity(), 0);
        if (n == 0 || n >= pFinal->Capacity()) pFinal->Get()[0] = 0;
    }
    CloseHandle(h);
    return bOk;
}

// How much of a \\?\ path is its root, backslash included: "\\?\X:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\", or a device path's first part.
DWORD RootLength(const wchar_t* p, DWORD cch) {
    DWORD nParts = cch >= 8 && WideNamesEqual(p + 4, 4, L"UNC\\", 4) ? 3 : 1;
    DWORD i = 4;
    for (; i < cch && nParts; i++)
        if (p[i] == L'\\') nParts--;
    return i;
}

// Whether the folder pszPath (a \\?\ path, changed in place), or any folder above it, is the
// one of outer. The first that exists gives its final path in pFinal, links resolved.
bool AncestorIs(wchar_t* pszPath, const FileIdentity& outer, WideText* pFinal) {
    DWORD n = lstrlenW(pszPath);
    DWORD nRoot = RootLength(pszPath, n);
    while (n > nRoot && pszPath[n - 1] == L'\\') n--;
    for (;;) {
        wchar_t cKept = pszPath[n];
        pszPath[n] = 0;
        FileIdentity id;
        bool bFound = IdentityOf(pszPath, id, pFinal);
        pszPath[n] = cKept;
        if (bFound && SameIdentity(id, outer)) return true;
        if (bFound) pFinal = nullptr;  // only the nearest existing one
        if (n <= nRoot) return false;
        while (n > nRoot && pszPath[n - 1] != L'\\') n--;
        if (n > nRoot) n--;  // the separator goes, but never the root's own
    }
}
}  // namespace

// By identity: the inner path's folders as spelled, and those of the final path of the nearest
// one that exists (its real place, past links, junctions, subst and mapped drives), are each
// compared with the outer folder; a part that does not exist yet stands for nothing.
BOOL FolderHolds(const char* pszOuter, const char* pszInner) {
    if (!pszOuter || !*pszOuter || !pszInner || !*pszInner) return FALSE;
    WidePath outer(pszOuter);
    WidePath inner(pszInner);
    FileIdentity outerId;
    if (!outer.Get() || !inner.Get()) return FALSE;
    if (!IdentityOf(outer.Get(), outerId)) return PathTextHolds(pszOuter, pszInner);  // no identity to go by
    WideText spelled;
    WideText final;
    if (!spelled.Reserve(lstrlenW(inner.Get()) + 1)) return FALSE;
    lstrcpyW(spelled.Get(), inner.Get());
    final.Get()[0] = 0;
    return AncestorIs(spelled.Get(), outerId, &final) || (final.Get()[0] && AncestorIs(final.Get(), outerId, nullptr));
}

BOOL IsAbsolutePath(const char* pszPath) {
    // "X:\" or "X:/" with a letter, or two separators in front of a server's name.
    const char* p = pszPath;
    if (!p[0] || !p[1]) return FALSE;
    bool bSeparator = p[2] == '\\' || p[2] == '/';
    return ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z' && p[1] == ':' && bSeparator) ||
           ((p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') && p[2] && !bSeparator);
}

namespace {
// The parts of a text between its backslashes, empty ones not counted.
int PartCount(const char* p) {
    int nParts = 0;
    for (const char* pNext; *p; p = pNext) {
        pNext = NextPathChar(p);
        if (*p != '\\' && (*pNext == '\\' || !*pNext)) nParts++;
    }
    return nParts;
}
}  // namespace

BOOL IsVolumeRoot(const char* pszPath) {
    // \\?\X:\ and \\?\UNC\ come back in their plain forms, with no trailing separator but in "X:\".
    CString strFull = CanonicalPath(pszPath ? pszPath : "");
    const char* p = strFull;
    if (!*p) return FALSE;
    // A drive: "X:\", or "X:" from "\\?\X:".
    if (strFull.GetLength() <= 3 && p[1] == ':') return TRUE;
    // "\\server\share", and "\\?\Volume{...}" or "\\.\X:": two parts after the leading pair.
    return p[0] == '\\' && p[1] == '\\' && PartCount(p + 2) <= 2;
}

BOOL IsFolderOrLinkToOne(const char* pszPath) {
    WidePath path(pszPath);
    if (!path.Get()) return FALSE;
    HANDLE h = OpenToAsk(path.Get());
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    // The attributes alone: GetFileInformationByHandle also asks the volume for its serial,
    // which under Wine is a trip to the mount manager.
    FILE_BASIC_INFO info;
    BOOL bFolder = GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) &&
                   (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return bFolder;
}
