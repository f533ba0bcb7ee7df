#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long allocationsLeft = -1;
thread_local bool failed = false;
} // namespace

void FailAllocationAfter(long n) {
    allocationsLeft = n;
    if (n >= 0)
        failed = false;
}

bool AllocationFailed() {
    return failed;
}

void* operator new(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        failed = true;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0)
        --allocationsLeft;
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
