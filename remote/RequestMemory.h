// Memory held for peers' requests: bodies and what they inflate to, counted per request against one
// bound for all requests of a server together.
#pragma once

#include "SysUtils.h"

#include <atomic>
#include <cstdint>
#include <string>

// Raised when a request would make all requests together hold more than their bound.
class ERequestMemory : public Exception {
  public:
    ERequestMemory() : Exception("Too much memory held by requests") {}
    const char* className() const override { return "ERequestMemory"; }
};

// One request's share. What it took is given back when it ends.
class RequestMemory {
  public:
    // heldByAll: the bytes all requests hold now; bound: the most they may hold together.
    RequestMemory(std::atomic<uint64_t>& heldByAll, uint64_t bound) : all_(heldByAll), bound_(bound) {}
    ~RequestMemory() { all_ -= mine_; }
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // Counts bytes more; false, and the request is refused, when that would pass the bound.
    bool take(uint64_t bytes);
    // A refused request is answered 503.
    bool refused() const { return refused_; }
    // Refused for want of room elsewhere (the temporary folder).
    void refuse() { refused_ = true; }
    uint64_t held() const { return mine_; }

    // Where the request's large bodies go instead of memory: see HttpServerCore::Limits.
    std::string spillFolder;
    uint64_t spillAbove = UINT64_MAX;

    // While a scope lives, ChargeRequestMemory on its thread charges this request.
    class Scope {
      public:
        explicit Scope(RequestMemory& memory);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        RequestMemory* previous_;
    };

  private:
    std::atomic<uint64_t>& all_;
    const uint64_t bound_;
    uint64_t mine_ = 0;
    bool refused_ = false;
};

// Counts bytes more held for the request this thread serves (see RequestMemory::Scope; none:
// nothing is counted). Past the bound of all requests together it raises ERequestMemory.
void ChargeRequestMemory(uint64_t bytes);
// The request this thread serves; null outside one.
RequestMemory* CurrentRequestMemory();
