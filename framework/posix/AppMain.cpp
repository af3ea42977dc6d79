#include <cstdlib>

#include "CWinApp.h"
#include "Memory.h"
#include "StandIns.h"

void AfxAbortOutOfMemory() { _Exit(ERROR_NOT_ENOUGH_MEMORY); }

void* TryAllocate(size_t cb) {
    int& nLeft = TheStandIns().nAllocationsLeft;
    if (nLeft == 0) return nullptr;
    if (nLeft > 0) nLeft--;
    return malloc(cb);
}

void FreeAllocation(void* p) { free(p); }

// The native build has no message loop: an application that asks for one simply ends.
int AfxWinMain() {
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return 0;
    return pApp->InitInstance() ? 0 : pApp->ExitInstance();
}
