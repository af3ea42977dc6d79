#include "CFileFind.h"

// The search runs one entry ahead: FindFile fetches the first match, and each
// FindNextFileA makes that one current before fetching the one after it.

CFileFind::CFileFind() : m_pState(nullptr), m_bHaveCurrent(FALSE), m_bHaveNext(FALSE), m_dwListingError(0) {
    m_current.szName[0] = 0;
    m_current.bFolder = FALSE;
    m_current.kind = kEntryMissing;
    m_current.cbSize = 0;
    m_next = m_current;
}

CFileFind::~CFileFind() { Close(); }

BOOL CFileFind::FindFile(const char* pszPattern, DWORD) {
    Close();
    m_pState = SysFindFirst(pszPattern ? pszPattern : "*", &m_next, &m_dwListingError);
    m_bHaveNext = m_pState != nullptr;
    return m_bHaveNext;
}

BOOL CFileFind::FindNextFileA() {
    if (!m_bHaveNext) return FALSE;
    m_current = m_next;
    m_bHaveCurrent = TRUE;
    m_bHaveNext = SysFindNext(m_pState, &m_next, &m_dwListingError);
    return m_bHaveNext;
}

BOOL CFileFind::IsDots() const {
    if (!m_bHaveCurrent || !m_current.bFolder) return FALSE;
    const char* psz = m_current.szName;
    return psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0));
}

CString CFileFind::GetFileName() const { return m_bHaveCurrent ? CString(m_current.szName) : CString(); }

EntryKind CFileFind::GetKind(DWORD64* pcbSize) const {
    if (pcbSize) *pcbSize = m_bHaveCurrent ? m_current.cbSize : 0;
    return m_bHaveCurrent ? m_current.kind : kEntryMissing;
}

void CFileFind::Close() {
    if (m_pState) SysFindClose(m_pState);
    m_pState = nullptr;
    m_bHaveCurrent = FALSE;
    m_bHaveNext = FALSE;
    m_dwListingError = 0;
}
