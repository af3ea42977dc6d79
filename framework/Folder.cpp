#include "CFolder.h"

// The platform-independent part of CFolder.

namespace {
template <class T>
void Trade(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

// A form that this system does not know: an older Windows, or Wine, which knows only the classic one.
bool Unsupported(DWORD dwError) { return dwError == ERROR_INVALID_PARAMETER || dwError == ERROR_NOT_SUPPORTED; }
}  // namespace

CFolder::CFolder() : m_pState(nullptr), m_bFolder(FALSE), m_cbSize(0), m_pszRefused(nullptr), m_dwListingError(0) {}

CFolder::~CFolder() { Close(); }

DWORD DeleteByForms(BOOL (*pfnTry)(void* pContext, DeleteForm form, DWORD* pdwError), void* pContext, DeleteForm* pFirst) {
    DWORD dwError = 0;
    for (int n = *pFirst; n <= kDeleteOnClose; n++) {
        if (pfnTry(pContext, (DeleteForm)n, &dwError)) return 0;
        if (!Unsupported(dwError)) return dwError;
        if (n < kDeleteOnClose) *pFirst = (DeleteForm)(n + 1);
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
