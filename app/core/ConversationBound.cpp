/*
 * Keeps every count under one mutex: bytes each window holds per conversation (held_), bytes
 * reserved but not yet handled per conversation and address (pending_), sums per source address
 * (bySource_), and the totals all_, strangersHeld_ and strangersPending_. Reserve adds to
 * pending_, while Release and SetHeld take bytes out or put them in. Every change goes through
 * add, so the totals and per-source sums stay equal to held plus pending. TConversationCharge
 * pairs one Reserve with one Release: either its destructor makes it, or Handed posts it to the
 * event loop.
 */
#include "ConversationBound.h"

#include "Limits.h"
#include "ScopeExit.h"
#include "uROExceptions.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

TConversationBound::TConversationBound(int64_t limit, int64_t total, int64_t perSource,
                                       std::shared_ptr<const TFriendAddresses> friends, int64_t strangers)
    : limit_(limit), total_(total), perSource_(perSource), strangers_(strangers),
      friends_(std::move(friends)) {}

// An empty address is never a stranger's; with no friend list, every other address is.
bool TConversationBound::isStranger(const std::string& ip) const {
    return !ip.empty() && (!friends_ || !friends_->Has(ip));
}

// Caller holds mutex_. It sums every window of mid, whatever address each window's bytes came
// from.
int64_t TConversationBound::heldLocked(const std::string& mid) const {
    int64_t sum = 0;
    if (auto it = held_.find(mid); it != held_.end())
        for (const auto& [window, held] : it->second)
            sum += held.bytes;
    return sum;
}

// Under the lock: n bytes more (or less) of the source ip, a stranger's or not.
void TConversationBound::add(const std::string& ip, bool stranger, int64_t n) {
    all_ += n;
    strangersHeld_ += stranger ? n : 0;
    // The totals always move, but bySource_ keeps only addresses with a positive sum, so a source
    // whose bytes have all gone drops out of the map.
    if (ip.empty() || n == 0)
        return;
    int64_t& of = bySource_[ip];
    of += n;
    if (of <= 0)
        bySource_.erase(ip);
}

int64_t TConversationBound::OfSource(const std::string& ip) const {
    std::lock_guard lock(mutex_);
    auto it = bySource_.find(ip);
    return it == bySource_.end() ? 0 : it->second;
}

int64_t TConversationBound::OfStrangers() const {
    std::lock_guard lock(mutex_);
    return strangersHeld_;
}

int TConversationBound::FriendsWaiting() const {
    std::lock_guard lock(mutex_);
    return friendsWaiting_;
}

bool TConversationBound::Reserve(const std::string& mid, const std::string& ip, int64_t n) {
    const bool stranger = isStranger(ip);
    std::unique_lock lock(mutex_);
    // The deadline is fixed once, so repeated wake-ups share one kGiveWayMs wait rather than each
    // starting a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayMs);
    bool waiting = false; // counted in friendsWaiting_
    // However the call returns, a friend counted as waiting is uncounted, so strangers are no
    // longer turned away on its account.
    ScopeExit stopWaiting{[&] { friendsWaiting_ -= waiting ? 1 : 0; }};
    for (;;) {
        auto entry = pending_.find({mid, ip});
        // What is on its way from ip counts as the first of it came: a friend's, or a stranger's.
        const bool asStranger = entry == pending_.end() ? stranger : entry->second.stranger;
        // Only what is pending from this same ip counts beside the held bytes: with limit 100,
        // held 60, pending 30 and n 20, the sum is 110 and the call returns false.
        const int64_t pending = entry == pending_.end() ? 0 : entry->second.bytes;
        auto source = bySource_.find(ip);
        const int64_t ofSource = source == bySource_.end() ? 0 : source->second;
        if (heldLocked(mid) + pending + n > limit_ || ofSource + n > perSource_)
            return false;
        // Strangers are refused outright while any friend waits, and they never wait themselves.
        if (asStranger && (friendsWaiting_ > 0 || strangersHeld_ + n > strangers_))
            return false;
        if (all_ + n <= total_) {
            Holding& h = pending_[{mid, ip}];
            // The flag stays as first recorded, so a later Release subtracts under the same class
            // it was added under.
            h.stranger = asStranger;
            h.bytes += n;
            add(ip, asStranger, n);
            strangersPending_ += asStranger ? n : 0;
            return true;
        }
        // Short: strangers' records are handled soon and give their room back, friends' hold.
        if (asStranger || strangersPending_ == 0)
            return false;
        // The friend is counted once per call, however many times the loop waits.
        friendsWaiting_ += waiting ? 0 : 1;
        waiting = true;
        // Any wake-up re-runs every check. Example: total 100, all_ 90, strangersPending_ 30,
        // friend n 20 waits; a stranger's release of 30 brings all_ to 60, and the retry fits (80
        // ≤ 100).
        if (released_.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

void TConversationBound::Release(const std::string& mid, const std::string& ip, int64_t n) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find({mid, ip});
    if (it == pending_.end())
        return;
    // Capped at what is pending, so a larger n or a repeated release cannot drive the counts below
    // zero.
    const int64_t released = std::min(n, it->second.bytes);
    add(ip, it->second.stranger, -released);
    strangersPending_ -= it->second.stranger ? released : 0;
    it->second.bytes -= released;
    if (it->second.bytes <= 0)
        pending_.erase(it);
    // Wakes friends waiting in Reserve.
    released_.notify_all();
}

void TConversationBound::SetHeld(const std::string& mid, const std::string& ip, const void* window,
                                 int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > 0) {
        Holding& held = held_[mid][window];
        // A window's new count replaces its old one. The old bytes leave under the address and
        // flag they came with, and the new ones are classed by the friend list as it is now. A
        // fresh entry holds zero bytes, so taking it out changes nothing.
        add(held.ip, held.stranger, -held.bytes);
        held = {ip, bytes, isStranger(ip)};
        add(ip, held.stranger, bytes);
        released_.notify_all();
        return;
    }
    // Zero or less removes the window, and mid's map goes with its last window.
    auto it = held_.find(mid);
    if (it == held_.end())
        return;
    if (auto w = it->second.find(window); w != it->second.end()) {
        add(w->second.ip, w->second.stranger, -w->second.bytes);
        it->second.erase(w);
    }
    if (it->second.empty())
        held_.erase(it);
    released_.notify_all();
}

int64_t TConversationBound::Held(const std::string& mid) const {
    std::lock_guard lock(mutex_);
    return heldLocked(mid);
}

int64_t TConversationBound::Pending(const std::string& mid, const std::string& ip) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find({mid, ip});
    return it == pending_.end() ? 0 : it->second.bytes;
}

TConversationCharge::TConversationCharge(std::shared_ptr<TConversationBound> bound, std::string mid,
                                         std::string ip, int64_t n)
    : bound_(std::move(bound)), mid_(std::move(mid)), ip_(std::move(ip)), n_(n) {
    // On refusal the constructor throws, so no destructor runs and nothing is released for bytes
    // that were never reserved.
    if (!bound_->Reserve(mid_, ip_, n_))
        throw EROException("This conversation holds too much. Nothing more is taken until it is ended.");
}

TConversationCharge::~TConversationCharge() {
    if (bound_)
        bound_->Release(mid_, ip_, n_);
}

void TConversationCharge::Handed() {
    // Without an application there is no event loop to run the release.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // nothing was queued: released by the destructor
    // Posted after the record from the same thread, so it runs once the record's handler has.
    QMetaObject::invokeMethod(
        app, [bound = std::move(bound_), mid = mid_, ip = ip_, n = n_] { bound->Release(mid, ip, n); },
        Qt::QueuedConnection);
    // The posted lambda owns the bound until it runs; bound_ is null here, so the destructor makes
    // no second release.
    bound_ = nullptr;
}
