// Makes one later allocation of this thread fail with std::bad_alloc, to show what a failure at each
// step leaves behind. The test binary's operator new counts only while armed. It also keeps the
// largest size this thread asked for.
#pragma once

#include <cstddef>

// The allocation after n more succeed throws; -1 disarms (AllocationFailed still tells).
void FailAllocationAfter(long n);
// Whether the armed failure has been thrown (disarmed since).
bool AllocationFailed();
// The largest allocation this thread asked for since the last call (successful or not).
size_t LargestAllocationSinceLastCall();
