// Enumerates the entries of a folder that match a wildcard pattern (* and ?, case-insensitive).
#pragma once
#include "CString.h"
#include "FileSystem.h"

struct FindState;

class CFileFind {
public:
    CFileFind();
    ~CFileFind();

    // Begins a search for pattern and fetches the first match; nonzero when there was one.
    BOOL FindFile(const char* pszPattern, DWORD dwUnused = 0);
    // Makes the fetched match current and fetches the next; nonzero when there is a next one.
    BOOL FindNextFileA();
    // Why the search ended: 0 while it goes on, and when it ended after its last match or
    // matched nothing; the system's error when it could not start or stopped early.
    DWORD GetListingError() const { return m_dwListingError; }
    BOOL IsDots() const;
    CString GetFileName() const;  // empty for a name that the code page cannot hold
    // What the current match is and a file's size, as the listing gave them: what ExamineEntry
    // would answer for its path, without asking the system again.
    EntryKind GetKind(DWORD64* pcbSize) const;
    void Close();

    struct Entry {
        // One name of up to MAX_PATH - 1 UTF-16 units takes at most three bytes a unit in UTF-8.
        char szName[3 * MAX_PATH];
        BOOL bFolder;
        EntryKind kind;
        DWORD64 cbSize;  // a file's
    };

private:
    FindState* m_pState;
    Entry m_current;
    Entry m_next;
    BOOL m_bHaveCurrent;
    BOOL m_bHaveNext;
    DWORD m_dwListingError;
};

// The platform's half of CFileFind. When no entry comes back, *pdwError says why: 0 when there
// is none (left) to match, else the system's error.
FindState* SysFindFirst(const char* pszPattern, CFileFind::Entry* pEntry, DWORD* pdwError);  // null: no entry
BOOL SysFindNext(FindState* pState, CFileFind::Entry* pEntry, DWORD* pdwError);
void SysFindClose(FindState* pState);
