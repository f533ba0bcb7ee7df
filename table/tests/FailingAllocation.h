// Makes one later allocation of this thread fail with std::bad_alloc, to show what a failure at each
// step leaves behind. The test binary's operator new counts only while armed.
#pragma once

// The allocation after n more succeed throws; -1 disarms (AllocationFailed still tells).
void FailAllocationAfter(long n);
// Whether the armed failure has been thrown (disarmed since).
bool AllocationFailed();
