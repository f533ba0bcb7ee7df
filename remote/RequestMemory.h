// Memory held for peers' requests: bodies and what they inflate to, counted per request against one
// bound for all requests of a server together. A request also says where its large bodies go
// (BodyStore.h) and why it was refused, if it was.
#pragma once

#include "SysUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class BodyDiskRoom;

// Raised when a request would make all requests together hold more than their bound; the base of
// every refusal of a request for want of room.
class ERequestMemory : public Exception {
  public:
    ERequestMemory() : Exception("Too much memory held by requests") {}
    explicit ERequestMemory(std::string text) : Exception(std::move(text)) {}
    const char* className() const override { return "ERequestMemory"; }
};

// Raised when a request's large body finds no room on the disk: the room claimed by the others,
// its source's share, or a file system that is full.
class ERequestRoom : public ERequestMemory {
  public:
    explicit ERequestRoom(const std::string& why)
        : ERequestMemory("No room on the disk for the request: " + why) {}
    const char* className() const override { return "ERequestRoom"; }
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
    // Refused for want of room elsewhere, for the reason given (the first one stays).
    void refuse(const std::string& why);
    const std::string& refusal() const { return refusal_; }
    uint64_t held() const { return mine_; }
    // What it holds goes back now: its bodies are gone.
    void giveBack() {
        all_ -= mine_;
        mine_ = 0;
    }

    // Where the request's large bodies go instead of memory ("": nowhere, all stay in memory), past
    // what size, whose disk room they claim, for which source address (a friend's or not), and how
    // a body of the request is made to give way to another's (see BodyDiskRoom).
    std::string spillFolder;
    uint64_t spillAbove = UINT64_MAX;
    BodyDiskRoom* disk = nullptr;
    uint32_t source = 0;
    bool fromFriend = false;
    std::function<void(bool toFriend)> giveWay;
    // Set (from any thread) once a body of the request was made to give way, and to whose.
    std::atomic<bool> gaveWay{false}, gaveWayToFriend{false};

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
    std::string refusal_;
};

// Counts bytes more held for the request this thread serves (see RequestMemory::Scope; none:
// nothing is counted). Past the bound of all requests together it raises ERequestMemory.
void ChargeRequestMemory(uint64_t bytes);
// The request this thread serves; null outside one.
RequestMemory* CurrentRequestMemory();
