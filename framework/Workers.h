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

// Items handed on one at a time as a producer (a walk) makes them, taken meanwhile by a few
// threads, under the same rules as RunOnWorkers' items; Finish waits until every item handed on
// is done, after which the queue takes new items again. The threads start once a few dozen
// items are waiting; before that, and always in the native build, items wait for Finish and
// are done on the caller's thread, in order.
class CWorkQueue {
public:
    CWorkQueue(void (*pfnItem)(void* pContext, void* pItem), void* pContext);
    ~CWorkQueue();  // finishes
    CWorkQueue(const CWorkQueue&) = delete;
    CWorkQueue& operator=(const CWorkQueue&) = delete;

    // FALSE where there is no memory to keep it: the caller does the item itself.
    BOOL Add(void* pItem);
    void Finish();

    struct State;

private:
    State* m_p;
    void (*m_pfnItem)(void*, void*);
    void* m_pContext;
};

// A piece of work on a thread of its own while the caller goes on (a question of the system
// while a box waits for the user), under RunOnWorkers' rules; Wait returns once it has ended.
// Where no thread can start, and always in the native build, it runs within Start.
class CSideTask {
public:
    CSideTask() : m_h(nullptr), m_pfn(nullptr), m_pContext(nullptr) {}
    ~CSideTask() { Wait(); }
    CSideTask(const CSideTask&) = delete;
    CSideTask& operator=(const CSideTask&) = delete;

    void Start(void (*pfn)(void* pContext), void* pContext);
    void Wait();
    // What the thread runs.
    void RunHere() { m_pfn(m_pContext); }

private:
    void* m_h;
    void (*m_pfn)(void*);
    void* m_pContext;
};
