// What the framework does when memory runs out.
#pragma once

// Ends the process at once with ERROR_NOT_ENOUGH_MEMORY (8) as its exit status.
// Nothing further is written or started; files already copied stay as they are.
[[noreturn]] void AfxAbortOutOfMemory();
