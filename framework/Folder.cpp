#include "CFolder.h"

#include "FolderKey.h"

// The platform-independent part of CFolder.

namespace {
template <class T>
void Trade(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

const DWORD64 kAllOnes = ~(DWORD64)0;
const DWORD kNameSurrogate = 0x20000000;  // the tag's bit that IsReparseTagNameSurrogate tests

bool IsNoId(DWORD64 nId) { return nId == 0 || nId == kAllOnes; }
}  // namespace

BOOL IsUnsupportedAnswer(DWORD dwError) {
    return dwError == ERROR_INVALID_PARAMETER || dwError == ERROR_NOT_SUPPORTED || dwError == ERROR_INVALID_FUNCTION ||
           dwError == ERROR_INVALID_LEVEL;
}

BOOL IsLinkTag(DWORD dwTag) { return dwTag == 0 || (dwTag & kNameSurrogate) != 0; }

EntryKind KindOfListed(BOOL bFolder, BOOL bReparse, DWORD dwTag) {
    if (bReparse && IsLinkTag(dwTag)) return bFolder ? kEntryOtherLink : kEntryFileLink;
    return bFolder ? kEntryFolder : kEntryFile;
}

IdCheck IdCheckOf(const CFolder::Entry& e) {
    if (e.bId128) {
        bool bNone = (e.nIdHigh == 0 && e.nId == 0) || (e.nIdHigh == kAllOnes && e.nId == kAllOnes);
        if (bNone) return kCheckName;
        // A 128-bit id whose upper half is 0 is the 64-bit one, which is cheaper to ask.
        return e.nIdHigh != 0 || e.nId == kAllOnes ? kCheckId128 : kCheckId64;
    }
    return IsNoId(e.nId) ? kCheckName : kCheckId64;
}

DWORD ListWithFallback(BOOL (*pfnTry)(void* pContext, BOOL b128, DWORD* pdwError), void* pContext, BOOL bStarted,
                       BOOL* pb128, BOOL* pbVolumeLacks128) {
    for (;;) {
        DWORD dwError = 0;
        if (pfnTry(pContext, *pb128, &dwError)) return 0;
        // A class cannot change within a listing: only its first fill falls back.
        if (!*pb128 || bStarted || !IsUnsupportedAnswer(dwError)) return dwError;
        *pb128 = FALSE;
        *pbVolumeLacks128 = TRUE;
    }
}

CFolder::CFolder() : m_pState(nullptr), m_bFolder(FALSE), m_cbSize(0), m_pszRefused(nullptr), m_dwListingError(0) {}

CFolder::~CFolder() { Close(); }

DWORD DeleteByForms(BOOL (*pfnTry)(void* pContext, DeleteForm form, DWORD* pdwError), void* pContext, DeleteForm* pFirst) {
    DWORD dwError = 0;
    for (int n = *pFirst; n <= kDeleteOnClose; n++) {
        if (pfnTry(pContext, (DeleteForm)n, &dwError)) return 0;
        if (!IsUnsupportedAnswer(dwError)) return dwError;
        if (n < kDeleteOnClose) *pFirst = (DeleteForm)(n + 1);
    }
    return dwError;
}

DWORD ReplaceByForms(BOOL (*pfnTry)(void* pContext, ReplaceForm form, DWORD* pdwError), void* pContext, ReplaceForm* pFirst) {
    DWORD dwError = 0;
    for (int n = *pFirst; n <= kReplaceClassic; n++) {
        if (pfnTry(pContext, (ReplaceForm)n, &dwError)) return 0;
        if (!IsUnsupportedAnswer(dwError)) return dwError;
        if (n < kReplaceClassic) *pFirst = (ReplaceForm)(n + 1);
    }
    return dwError;
}

BOOL CFolder::Hold(FolderState* p, BOOL bFolder) {
    m_pszRefused = nullptr;
    m_pState = p;
    m_bFolder = bFolder;
    m_cbSize = 0;
    return p != nullptr;
}

void CFolder::Swap(CFolder& other) {
    Trade(m_pState, other.m_pState);
    Trade(m_bFolder, other.m_bFolder);
    Trade(m_cbSize, other.m_cbSize);
    Trade(m_pszRefused, other.m_pszRefused);
    Trade(m_dwListingError, other.m_dwListingError);
}

BOOL KeyListHolds(const CString& strList, const CString& strKey) {
    int n = strKey.GetLength();
    if (n == 0) return FALSE;
    const char* p = strList;
    while (*p) {
        int i = 0;
        while (p[i] && p[i] != ' ') i++;
        bool bSame = i == n;
        for (int j = 0; bSame && j < n; j++) bSame = p[j] == strKey.GetAt(j);
        if (bSame) return TRUE;
        p += p[i] ? i + 1 : i;
    }
    return FALSE;
}

int KeyListLength(const CString& strList) {
    int n = strList.IsEmpty() ? 0 : 1;
    for (const char* p = strList; *p; p++)
        if (*p == ' ') n++;
    return n;
}
