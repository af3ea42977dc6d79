#include "Workers.h"

// In order, on the caller's thread: the stand-ins' fault points come in one order, so that the
// crash tests stop at each of them in turn.
void RunOnWorkers(DWORD nItems, void (*pfnItem)(void* pContext, DWORD i), void* pContext) {
    for (DWORD i = 0; i < nItems; i++) pfnItem(pContext, i);
}

#include <vector>

struct CWorkQueue::State {
    std::vector<void*> items;
};

CWorkQueue::CWorkQueue(void (*pfnItem)(void* pContext, void* pItem), void* pContext)
    : m_p(new State), m_pfnItem(pfnItem), m_pContext(pContext) {}

CWorkQueue::~CWorkQueue() {
    Finish();
    delete m_p;
}

BOOL CWorkQueue::Add(void* pItem) {
    m_p->items.push_back(pItem);
    return TRUE;
}

void CWorkQueue::Finish() {
    // Taken out first: an item may hand on another.
    std::vector<void*> items;
    items.swap(m_p->items);
    for (void* p : items) m_pfnItem(m_pContext, p);
}

void CSideTask::Start(void (*pfn)(void* pContext), void* pContext) { pfn(pContext); }

void CSideTask::Wait() {}
