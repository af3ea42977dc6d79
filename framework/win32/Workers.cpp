#include "Workers.h"

#include <windows.h>

namespace {
// More threads gain little under Wine (measured on files made, written, deleted and closed:
// one 220 us a file, two 132, four 120, eight 144) and cost memory: Wine's heap keeps blocks
// apart for threads that allocate at once (a 10,000-file update peaked at 31 MiB with two, 37
// with three, 50 with four). A pass shorter than a few dozen items costs more to start than it
// gains.
const DWORD kThreads = 3;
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

namespace {
// Items in blocks, so that a block once made never moves while the threads read it.
const LONG kBlockItems = 4096;
const LONG kMaxBlocks = 4096;
}  // namespace

struct CWorkQueue::State {
    void (*pfnItem)(void*, void*);
    void* pContext;
    volatile LONG nAdded;    // items handed on, each written before this counts it
    volatile LONG nTaken;    // items that a thread has taken
    volatile LONG bFinishing;
    bool bStarted;  // the threads were started (or could not be)
    DWORD nThreads;
    HANDLE ah[kThreads - 1];
    void** apBlocks[kMaxBlocks];
};

namespace {
// Takes and does items until none is left; with bUntilFinished, waits for more meanwhile.
void TakeItems(CWorkQueue::State& s, bool bUntilFinished) {
    for (;;) {
        LONG nTaken = s.nTaken;
        if (nTaken < s.nAdded) {
            if (InterlockedCompareExchange(&s.nTaken, nTaken + 1, nTaken) == nTaken)
                s.pfnItem(s.pContext, s.apBlocks[nTaken / kBlockItems][nTaken % kBlockItems]);
            continue;
        }
        if (!bUntilFinished || s.bFinishing) return;
        // A plain sleep, which asks nothing of Wine's server (a wait on an event would, for
        // each item); the producer is slower than the threads anyway.
        Sleep(1);
    }
}

DWORD WINAPI QueueWorker(LPVOID p) {
    CWorkQueue::State& s = *static_cast<CWorkQueue::State*>(p);
    TakeItems(s, true);
    TakeItems(s, false);  // what was added before the finish was seen
    return 0;
}
}  // namespace

CWorkQueue::CWorkQueue(void (*pfnItem)(void* pContext, void* pItem), void* pContext)
    : m_p(nullptr), m_pfnItem(pfnItem), m_pContext(pContext) {}

CWorkQueue::~CWorkQueue() {
    Finish();
    if (!m_p) return;
    for (LONG i = 0; i < kMaxBlocks && m_p->apBlocks[i]; i++) HeapFree(GetProcessHeap(), 0, m_p->apBlocks[i]);
    HeapFree(GetProcessHeap(), 0, m_p);
}

BOOL CWorkQueue::Add(void* pItem) {
    if (!m_p) {
        m_p = static_cast<State*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(State)));
        if (!m_p) return FALSE;
        m_p->pfnItem = m_pfnItem;
        m_p->pContext = m_pContext;
    }
    State& s = *m_p;
    LONG n = s.nAdded;
    LONG nBlock = n / kBlockItems;
    if (nBlock >= kMaxBlocks) return FALSE;
    if (!s.apBlocks[nBlock]) s.apBlocks[nBlock] = static_cast<void**>(HeapAlloc(GetProcessHeap(), 0, kBlockItems * sizeof(void*)));
    if (!s.apBlocks[nBlock]) return FALSE;
    s.apBlocks[nBlock][n % kBlockItems] = pItem;
    InterlockedExchange(&s.nAdded, n + 1);
    if (n + 1 < (LONG)kMinItems || s.bStarted) return TRUE;
    // A thread that cannot start leaves its share to the others, or to Finish.
    s.bStarted = true;
    for (; s.nThreads < kThreads - 1; s.nThreads++) {
        s.ah[s.nThreads] = CreateThread(nullptr, 0, QueueWorker, &s, 0, nullptr);
        if (!s.ah[s.nThreads]) break;
    }
    return TRUE;
}

void CWorkQueue::Finish() {
    if (!m_p) return;
    State& s = *m_p;
    InterlockedExchange(&s.bFinishing, 1);
    TakeItems(s, false);
    if (s.nThreads) WaitForMultipleObjects(s.nThreads, s.ah, TRUE, INFINITE);
    for (DWORD i = 0; i < s.nThreads; i++) CloseHandle(s.ah[i]);
    // Ready for new items, in the blocks that it has.
    s.nThreads = 0;
    s.bStarted = false;
    s.nAdded = 0;
    s.nTaken = 0;
    s.bFinishing = 0;
}

namespace {
DWORD WINAPI SideTaskProc(LPVOID p) {
    static_cast<CSideTask*>(p)->RunHere();
    return 0;
}
}  // namespace

void CSideTask::Start(void (*pfn)(void* pContext), void* pContext) {
    Wait();
    m_pfn = pfn;
    m_pContext = pContext;
    m_h = CreateThread(nullptr, 0, SideTaskProc, this, 0, nullptr);
    if (!m_h) pfn(pContext);
}

void CSideTask::Wait() {
    if (!m_h) return;
    WaitForSingleObject(m_h, INFINITE);
    CloseHandle(m_h);
    m_h = nullptr;
}
