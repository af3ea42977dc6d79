// The Windows half's road from the program's narrow paths to the wide file API: every path is
// converted from the active code page to UTF-16 here and handed over in its \\?\ form,
// absolute and normalised first, so that length is no limit and names reach the system as
// they are (a trailing dot or blank too).
#pragma once
#include "FileSystem.h"
#include "WinApi.h"

// A UTF-16 text that grows on the heap only when it outgrows MAX_PATH.
class WideText {
public:
    WideText();
    ~WideText();
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    // Room for cch units, terminator included; the contents are kept. FALSE when out of memory.
    BOOL Reserve(DWORD cch);
    wchar_t* Get() { return m_psz; }
    const wchar_t* Get() const { return m_psz; }
    DWORD Capacity() const { return m_cch; }

private:
    wchar_t* m_psz;
    DWORD m_cch;
    wchar_t m_sz[MAX_PATH];
};

// What a file or folder is, whatever its spelling: its volume and its number there, in 128
// bits where the system gives them (FileIdInfo), else the 64-bit index alone.
struct FileIdentity {
    DWORD dwVolume;
    DWORD64 nIndex;
    BOOL b128;
    DWORD64 nVolume128;
    BYTE ab128[16];
};
// FALSE when the handle cannot be asked.
BOOL IdentityOfHandle(HANDLE h, FileIdentity& id);
// By 128 bits when both sides have them; otherwise by the 64-bit index.
BOOL SameIdentity(const FileIdentity& a, const FileIdentity& b);
// The identity as FolderKey gives it.
CString KeyOfIdentity(const FileIdentity& id);

// What an entry with these attributes is, for ExamineEntry and the search alike.
EntryKind KindOfAttributes(DWORD dwAttributes);

// A narrow path in the form that the wide calls take.
class WidePath {
public:
    explicit WidePath(const char* pszPath);
    // The text for a wide call; null when the path is not valid in the code page, or its
    // absolute form could not be made (the last error says why).
    const wchar_t* Get() const { return m_bValid ? m_text.Get() : nullptr; }

private:
    WideText m_text;
    BOOL m_bValid;
};

// pszPath (narrow, in the code page) as UTF-16 into out; FALSE when it is not valid there.
BOOL WidenText(const char* pszPath, WideText& out);
// The absolute, normalised form of pszPath, without a \\?\ prefix; its length, or 0.
DWORD FullWidePath(const wchar_t* pszPath, WideText& out);
// pszPath as a wide call should take it: made absolute ("." and ".." resolved, / made \, the
// names left as they are) with the \\?\ or \\?\UNC\ prefix; a \\?\ path and a device path
// other than "\\.\X:\..." as they are. FALSE on failure.
BOOL SystemPathForm(const wchar_t* pszPath, WideText& out);
// cch units of UTF-16 (-1: up to and with the terminator) in the code page, into cbOut bytes
// at pszOut (null: only measured); the bytes written, or -1 when the code page cannot hold
// the text exactly or it does not fit.
int NarrowInto(const wchar_t* psz, int cch, char* pszOut, int cbOut);
// Where the handle's entry is now, links resolved, in its plain form ("X:\...",
// "\\server\share\...", a \\?\ path only where there is no plain one), held in out: the text,
// terminated, with its length in *pcch; null when the system cannot tell.
const wchar_t* PlainFinalPath(HANDLE h, WideText& out, DWORD* pcch);
