// What the framework does when memory runs out.
#pragma once
#include <cstddef>

// Ends the process at once with ERROR_NOT_ENOUGH_MEMORY (8) as its exit status.
// Nothing further is written or started; files already copied stay as they are.
[[noreturn]] void AfxAbortOutOfMemory();

// Memory that the caller can do without: null when none is left, and the process goes on.
void* TryAllocate(size_t cb);
void FreeAllocation(void* p);
