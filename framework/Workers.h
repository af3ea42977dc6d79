// One pass over a list of items that a few threads take at once. Under Wine each file call is a
// round trip to the server, which answers several threads' calls in the time of about two of
// one thread's; on Windows the file system overlaps them as well.
#pragma once
#include "CString.h"

// pfnItem(pContext, i) once for each i below nItems, in no set order, several maybe at once: it
// may change only what item i owns, take numbers only through std::atomic, log nothing, and act
// with the process's own token (a new thread has no other). A short pass stays on the caller's
// thread, and so does every pass of the native build, so that its tests meet the calls in order.
void RunOnWorkers(DWORD nItems, void (*pfnItem)(void* pContext, DWORD i), void* pContext);

template <class F>
void ForEachOnWorkers(DWORD nItems, F&& f) {
    RunOnWorkers(nItems, [](void* p, DWORD i) { (*static_cast<F*>(p))(i); }, &f);
}
