#include <cstdlib>

#include "CWinApp.h"
#include "Memory.h"

void AfxAbortOutOfMemory() { _Exit(ERROR_NOT_ENOUGH_MEMORY); }

// The native build has no message loop: an application that asks for one simply ends.
int AfxWinMain() {
    CWinApp* pApp = AfxGetApp();
    if (pApp) pApp->InitInstance();
    return 0;
}
