#include "CString.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Memory.h"

namespace {
char g_szEmpty[1] = {0};

int LengthOf(const char* psz) { return psz ? (int)strlen(psz) : 0; }

// Length of the decimal text of n, written to pszOut when it is not null.
int FormatInt(int n, char* pszOut) {
    char sz[12];
    unsigned u = n < 0 ? 0u - (unsigned)n : (unsigned)n;
    int i = 0;
    do { sz[i++] = (char)('0' + u % 10); u /= 10; } while (u);
    if (n < 0) sz[i++] = '-';
    if (pszOut)
        for (int j = 0; j < i; j++) pszOut[j] = sz[i - 1 - j];
    return i;
}

// Formats into pszOut (when not null) and returns the length, or -1 when it would not fit an int.
int FormatInto(char* pszOut, const char* pszFormat, va_list args) {
    long long nTotal = 0;
    for (const char* p = pszFormat; *p; p++) {
        const char* pszPiece = p;
        int nPiece = 1;
        char szNumber[12];
        if (*p == '%' && (p[1] == 's' || p[1] == 'd' || p[1] == '%')) {
            p++;
            if (*p == 's') {
                pszPiece = va_arg(args, const char*);
                if (!pszPiece) pszPiece = "(null)";
                nPiece = LengthOf(pszPiece);
            } else if (*p == 'd') {
                nPiece = FormatInt(va_arg(args, int), szNumber);
                pszPiece = szNumber;
            }
        }
        if (pszOut) memcpy(pszOut + nTotal, pszPiece, (size_t)nPiece);
        nTotal += nPiece;
        if (nTotal > 0x7FFFFFF0) return -1;
    }
    return (int)nTotal;
}
}  // namespace

CString::CString() : m_pszData(g_szEmpty), m_nLength(0), m_nCapacity(0) {}

CString::CString(const char* psz) : CString() { Assign(psz, LengthOf(psz)); }

CString::CString(const CString& other) : CString() { Assign(other.m_pszData, other.m_nLength); }

CString::~CString() {
    if (m_nCapacity) free(m_pszData);
}

CString& CString::operator=(const CString& other) {
    if (this != &other) Assign(other.m_pszData, other.m_nLength);
    return *this;
}

CString& CString::operator=(const char* psz) {
    Assign(psz, LengthOf(psz));
    return *this;
}

CString& CString::operator+=(const char* psz) {
    Append(psz, LengthOf(psz));
    return *this;
}

CString& CString::operator+=(const CString& other) {
    Append(other.m_pszData, other.m_nLength);
    return *this;
}

CString operator+(const CString& a, const char* b) {
    CString s(a);
    s += b;
    return s;
}

CString operator+(const CString& a, const CString& b) {
    CString s(a);
    s += b;
    return s;
}

CString operator+(const char* a, const CString& b) {
    CString s(a);
    s += b;
    return s;
}

void CString::Empty() {
    m_nLength = 0;
    m_pszData[0] = 0;
}

void CString::Truncate(int nLength) {
    if (nLength < 0) nLength = 0;
    if (nLength >= m_nLength) return;
    m_nLength = nLength;
    m_pszData[nLength] = 0;
}

CString CString::Left(int nCount) const {
    if (nCount < 0) nCount = 0;
    if (nCount > m_nLength) nCount = m_nLength;
    CString s;
    s.Assign(m_pszData, nCount);
    return s;
}

CString CString::Right(int nCount) const {
    if (nCount < 0) nCount = 0;
    if (nCount > m_nLength) nCount = m_nLength;
    CString s;
    s.Assign(m_pszData + m_nLength - nCount, nCount);
    return s;
}

void CString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(const char* pszFormat, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int nLength = FormatInto(nullptr, pszFormat, args);
    if (nLength < 0) AfxAbortOutOfMemory();
    Reserve(nLength);
    FormatInto(m_pszData, pszFormat, copy);
    va_end(copy);
    m_nLength = nLength;
    m_pszData[nLength] = 0;
}

void CString::Preallocate(int nLength) {
    Empty();
    Reserve(nLength < 0 ? 0 : nLength);
}

void CString::Assign(const char* psz, int nLength) {
    if (nLength == 0) {
        Empty();
        return;
    }
    // The source may lie inside this string's own storage.
    if (psz >= m_pszData && psz <= m_pszData + m_nLength) {
        memmove(m_pszData, psz, (size_t)nLength);
    } else {
        Reserve(nLength);
        memcpy(m_pszData, psz, (size_t)nLength);
    }
    m_nLength = nLength;
    m_pszData[nLength] = 0;
}

void CString::Append(const char* psz, int nLength) {
    if (nLength == 0) return;
    if (nLength > 0x7FFFFFF0 - m_nLength) AfxAbortOutOfMemory();
    if (psz >= m_pszData && psz <= m_pszData + m_nLength) {
        // Appending a piece of itself: copy the piece out before the storage moves.
        CString piece;
        piece.Assign(psz, nLength);
        Append(piece.m_pszData, nLength);
        return;
    }
    Reserve(m_nLength + nLength);
    memcpy(m_pszData + m_nLength, psz, (size_t)nLength);
    m_nLength += nLength;
    m_pszData[m_nLength] = 0;
}

void CString::Reserve(int nLength) {
    if (nLength < m_nCapacity) return;
    long long nWanted = (long long)nLength + 1;
    long long nGrown = (long long)m_nCapacity + m_nCapacity / 2;
    long long nNew = nGrown > nWanted ? nGrown : nWanted;
    if (nNew > 0x7FFFFFFF) nNew = nWanted;
    char* pszOld = m_nCapacity ? m_pszData : nullptr;
    char* pszNew = (char*)realloc(pszOld, (size_t)nNew);
    if (!pszNew) AfxAbortOutOfMemory();
    if (!pszOld) pszNew[0] = 0;
    m_pszData = pszNew;
    m_nCapacity = (int)nNew;
}
