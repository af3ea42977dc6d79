#include <cstdlib>

#include "CWinApp.h"
#include "Memory.h"

void AfxAbortOutOfMemory() { _Exit(ERROR_NOT_ENOUGH_MEMORY); }

// The native build has no message loop: an application that asks for one simply ends.
int AfxWinMain() {
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return 0;
    return pApp->InitInstance() ? 0 : pApp->ExitInstance();
}
