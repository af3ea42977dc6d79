// A growable narrow string, the framework's only string type.
#pragma once
#include <cstdarg>

#include "WinApi.h"

class CString {
public:
    CString();
    CString(const char* psz);
    CString(const CString& other);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(const char* psz);
    CString& operator+=(const char* psz);
    CString& operator+=(const CString& other);

    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const char* a, const CString& b);

    int GetLength() const { return m_nLength; }
    BOOL IsEmpty() const { return m_nLength == 0; }
    void Empty();
    // Keeps the first nLength characters, and the storage.
    void Truncate(int nLength);
    char GetAt(int i) const { return m_pszData[i]; }
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    operator const char*() const { return m_pszData; }

    // printf-style with %s, %d and %%: all the program's texts need.
    void Format(const char* pszFormat, ...);
    void FormatV(const char* pszFormat, va_list args);

    // Writable storage of GetLength() + 1 bytes, for APIs that take a char*.
    char* GetBuffer() { return m_pszData; }
    // Empties the string and makes room for nLength characters and the terminator in GetBuffer().
    void Preallocate(int nLength);

private:
    void Assign(const char* psz, int nLength);
    void Append(const char* psz, int nLength);
    void Reserve(int nLength);  // room for nLength characters and the terminator, or the run ends

    char* m_pszData;
    int m_nLength;
    int m_nCapacity;  // 0 while m_pszData is the shared empty string
};

// The text of a string-table id (Texts.h) of this program, in the code page; empty when the
// table has none. The platform's half.
CString LoadText(UINT nID);
// The same text as a format, filled in as CString::Format does.
CString FormatText(UINT nID, ...);
