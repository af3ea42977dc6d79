#include "Workers.h"

#include <windows.h>

namespace {
// More threads than this gain nothing under Wine (measured: one 220 us a file, two 132, four
// 120, eight 144), and a pass shorter than a few dozen items costs more to start than it gains.
const DWORD kThreads = 4;
const DWORD kMinItems = 64;

struct Pass {
    void (*pfnItem)(void*, DWORD);
    void* pContext;
    DWORD nItems;
    volatile LONG nNext;
};

void Drain(Pass& pass) {
    for (;;) {
        DWORD i = (DWORD)InterlockedIncrement(&pass.nNext) - 1;
        if (i >= pass.nItems) return;
        pass.pfnItem(pass.pContext, i);
    }
}

DWORD WINAPI Worker(LPVOID p) {
    Drain(*static_cast<Pass*>(p));
    return 0;
}
}  // namespace

void RunOnWorkers(DWORD nItems, void (*pfnItem)(void* pContext, DWORD i), void* pContext) {
    Pass pass = {pfnItem, pContext, nItems, 0};
    HANDLE ah[kThreads - 1];
    DWORD n = 0;
    // A thread that cannot start leaves its share to the others: the caller takes items too.
    for (; nItems >= kMinItems && n < kThreads - 1; n++) {
        ah[n] = CreateThread(nullptr, 0, Worker, &pass, 0, nullptr);
        if (!ah[n]) break;
    }
    Drain(pass);
    if (n) WaitForMultipleObjects(n, ah, TRUE, INFINITE);
    for (DWORD i = 0; i < n; i++) CloseHandle(ah[i]);
}
