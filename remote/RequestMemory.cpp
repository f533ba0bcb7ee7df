/*
 * Charges request bytes against one shared total by compare-and-swap, and a thread-local pointer
 * lets ChargeRequestMemory charge the request of the innermost live Scope on its thread.
 */
#include "RequestMemory.h"

namespace {

thread_local RequestMemory* current = nullptr;

} // namespace

bool RequestMemory::take(uint64_t bytes) {
    uint64_t now = all_.load();
    do {
        // Testing bytes against bound_ first keeps bound_ - bytes from wrapping; a failed exchange
        // reloads now, so the check repeats on the fresh total.
        if (bytes > bound_ || now > bound_ - bytes) {
            refuse(ERequestMemory().what());
            return false;
        }
    } while (!all_.compare_exchange_weak(now, now + bytes));
    mine_ += bytes;
    return true;
}

void RequestMemory::refuse(const std::string& why) {
    if (!refused_)
        refusal_ = why;
    refused_ = true;
}

RequestMemory::Scope::Scope(RequestMemory& memory) : previous_(current) {
    current = &memory;
}

RequestMemory::Scope::~Scope() {
    current = previous_;
}

void ChargeRequestMemory(uint64_t bytes) {
    if (current && !current->take(bytes))
        throw ERequestMemory();
}

RequestMemory* CurrentRequestMemory() {
    return current;
}
