// File operations of the tree walks. Paths may use \ or / as separators on every platform.
#pragma once
#include "CString.h"

enum EntryKind {
    kEntryMissing,     // does not exist or cannot be examined
    kEntryFile,
    kEntryFolder,
    kEntryFileLink,    // a link that leads to a file
    kEntryOtherLink,   // a link to a folder, a dangling link, or another name surrogate (a junction, a mount point)
};

// What the path itself is; a link in its last component is reported, not followed. For a file
// (or a link to one) *pcbSize, when asked for, receives its size in bytes.
EntryKind ExamineEntry(const char* pszPath, DWORD64* pcbSize = nullptr);
// Whether the path leads to a folder, through links too.
BOOL IsFolderOrLinkToOne(const char* pszPath);
// Creates one folder whose parent exists; FALSE when it could not (it may exist already).
BOOL MakeFolder(const char* pszPath);
// The absolute form of a path with links resolved as far as it exists, \ as separator,
// no trailing separator; empty when it cannot be made.
CString CanonicalPath(const char* pszPath);
// The parent of a canonical path ("X:\a" gives "X:\", "\a" gives "\"); empty at the top.
CString ParentFolderOf(const CString& strPath);
// pszName, a name without a folder, joined to the current folder as the system names that
// folder: an absolute path that no search can resolve to another file. Empty for an empty name,
// or when the code page cannot hold the folder's name.
CString PathInCurrentFolder(const char* pszName);
// The process's current folder as the system names it; empty when the code page cannot hold it.
CString CurrentFolder();
// Makes pszPath the process's current folder; FALSE with the system's error.
BOOL MakeCurrentFolder(const char* pszPath);
// Whether two whole path texts name the same thing, as the platform compares names.
BOOL PathTextsEqual(const char* pszA, const char* pszB);
// How many characters (UTF-16 units on Windows) the system sees in nBytes of a path text;
// -1 when those bytes are not valid in the code page.
int PathCharCount(const char* psz, int nBytes);

// The next character of narrow text after p, as the active code page steps (the second byte of
// a double-byte character may be 0x5C, the backslash); p itself at the terminator.
const char* NextPathChar(const char* p);
// The first \ or / of the text that is a character of its own; null when there is none.
const char* FindPathSeparator(const char* psz);
// Where the last character that starts in the first nBytes of the text starts; -1 for none.
int LastCharStart(const char* psz, int nBytes);
// Where the last \ or / that is a character of its own lies in the first nBytes; -1 for none.
int LastPathSeparator(const char* psz, int nBytes);
// nBytes of the text less its trailing separators, by character.
int LengthWithoutTrailingSeparators(const char* psz, int nBytes);

// Whether pszInner is the folder pszOuter itself or lies anywhere below it, whatever the spelling of either.
BOOL FolderHolds(const char* pszOuter, const char* pszInner);
// The same by canonical texts alone, for an outer folder that does not exist and so has no identity.
BOOL PathTextHolds(const char* pszOuter, const char* pszInner);
// Whether the path, made absolute, names the root of a whole volume: a drive ("X:\"), a share
// ("\\server\share"), a volume or device ("\\?\Volume{...}\", "\\.\X:"); "/" on POSIX. Any
// spelling: / or \, a \\?\ prefix, trailing separators. (A folder where a volume is mounted is
// a reparse point on Windows, which the walks never enter or remove.)
BOOL IsVolumeRoot(const char* pszPath);
// Whether a path names its volume and needs no current folder: "X:\..." or "\\server\..."
// (any \\?\ form too) on Windows, "/..." on POSIX.
BOOL IsAbsolutePath(const char* pszPath);
