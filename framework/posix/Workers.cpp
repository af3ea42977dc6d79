#include "Workers.h"

// In order, on the caller's thread: the stand-ins' fault points come in one order, so that the
// crash tests stop at each of them in turn.
void RunOnWorkers(DWORD nItems, void (*pfnItem)(void* pContext, DWORD i), void* pContext) {
    for (DWORD i = 0; i < nItems; i++) pfnItem(pContext, i);
}
