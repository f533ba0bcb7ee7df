/*
 * Replaces the global operator new and delete for the test binary, so that a test can make a later
 * allocation on its thread throw std::bad_alloc, and so that the largest size asked for is
 * tracked.
 */
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long allocationsLeft = -1;
thread_local bool failed = false;
thread_local std::size_t largest = 0;
} // namespace

void FailAllocationAfter(long n) {
    allocationsLeft = n;
    if (n >= 0)
        failed = false;
}

bool AllocationFailed() {
    return failed;
}

size_t LargestAllocationSinceLastCall() {
    std::size_t l = largest;
    largest = 0;
    return l;
}

void* operator new(std::size_t size) {
    // The size is recorded before any refusal, so a request made to fail still counts.
    if (size > largest)
        largest = size;
    // A count of 0 fails once and then disarms to -1; a positive count only counts down; -1 never
    // fails.
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        failed = true;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0)
        --allocationsLeft;
    // A request for zero bytes asks malloc for one, so that a unique non-null pointer is returned.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
