/*
 * Counts, under one mutex, the bytes each conversation (mid) holds. Windows hold bytes per window,
 * each tagged with its source address. Reservations wait per (mid, ip) pair. Alongside these it
 * keeps a total over all conversations and a total per source address. Reserve tests three limits
 * at once, Release returns a reservation and SetHeld replaces a window's count.
 * TConversationCharge ties one reservation to a scope. It releases either in its destructor or
 * through a call queued on the application after Handed.
 */
#include "ConversationBound.h"

#include "Limits.h"
#include "uROExceptions.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

TConversationBound::TConversationBound(int64_t limit, int64_t total, int64_t perSource)
    : limit_(limit), total_(total), perSource_(perSource) {}

// Caller holds mutex_. The sum covers every window of mid and leaves pending reservations out.
int64_t TConversationBound::heldLocked(const std::string& mid) const {
    int64_t sum = 0;
    if (auto it = held_.find(mid); it != held_.end())
        for (const auto& [window, held] : it->second)
            sum += held.bytes;
    return sum;
}

// An entry that falls to zero or below is erased, so bySource_ keeps only sources that still hold
// bytes. An empty ip is never counted.
void TConversationBound::addToSource(const std::string& ip, int64_t n) {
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

bool TConversationBound::Reserve(const std::string& mid, const std::string& ip, int64_t n) {
    std::lock_guard lock(mutex_);
    int64_t& pending = pending_[{mid, ip}];
    auto source = bySource_.find(ip);
    const int64_t ofSource = source == bySource_.end() ? 0 : source->second;
    // Only this ip's pending bytes in mid count toward the per-conversation test. Example: limit
    // 100, held 60, pending 30, n 20 gives 110 > 100, so the request is refused.
    if (heldLocked(mid) + pending + n > limit_ || all_ + n > total_ || ofSource + n > perSource_) {
        // operator[] above created the entry, so a refusal removes it again and leaves no zero
        // entries.
        if (pending == 0)
            pending_.erase({mid, ip});
        return false;
    }
    pending += n;
    all_ += n;
    addToSource(ip, n);
    return true;
}

void TConversationBound::Release(const std::string& mid, const std::string& ip, int64_t n) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find({mid, ip});
    if (it == pending_.end())
        return;
    // Never returns more than is pending for the pair. Example: pending 30 and n 50 releases 30
    // and erases the entry. An unknown pair is a no-op.
    const int64_t released = std::min(n, it->second);
    all_ -= released;
    addToSource(ip, -released);
    it->second -= released;
    if (it->second <= 0)
        pending_.erase(it);
}

void TConversationBound::SetHeld(const std::string& mid, const std::string& ip, const void* window,
                                 int64_t bytes) {
    std::lock_guard lock(mutex_);
    // A positive count replaces the window's previous one. Example: 40 held from A, now 50 from B,
    // gives all_ +10, A −40 and B +50.
    if (bytes > 0) {
        Holding& held = held_[mid][window];
        all_ += bytes - held.bytes;
        addToSource(held.ip, -held.bytes);
        addToSource(ip, bytes);
        held = {ip, bytes};
        return;
    }
    // Zero or less removes the window's entry, and the conversation's entry goes with its last
    // window.
    auto it = held_.find(mid);
    if (it == held_.end())
        return;
    if (auto w = it->second.find(window); w != it->second.end()) {
        all_ -= w->second.bytes;
        addToSource(w->second.ip, -w->second.bytes);
        it->second.erase(w);
    }
    if (it->second.empty())
        held_.erase(it);
}

int64_t TConversationBound::Held(const std::string& mid) const {
    std::lock_guard lock(mutex_);
    return heldLocked(mid);
}

int64_t TConversationBound::Pending(const std::string& mid, const std::string& ip) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find({mid, ip});
    return it == pending_.end() ? 0 : it->second;
}

TConversationCharge::TConversationCharge(std::shared_ptr<TConversationBound> bound, std::string mid,
                                         std::string ip, int64_t n)
    : bound_(std::move(bound)), mid_(std::move(mid)), ip_(std::move(ip)), n_(n) {
    // When the constructor throws, no destructor runs, which matches the fact that nothing was
    // reserved.
    if (!bound_->Reserve(mid_, ip_, n_))
        throw EROException("This conversation holds too much. Nothing more is taken until it is ended.");
}

TConversationCharge::~TConversationCharge() {
    if (bound_)
        bound_->Release(mid_, ip_, n_);
}

void TConversationCharge::Handed() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // nothing was queued: released by the destructor
    // Posted after the record from the same thread, so it runs once the record's handler has.
    QMetaObject::invokeMethod(
        app, [bound = std::move(bound_), mid = mid_, ip = ip_, n = n_] { bound->Release(mid, ip, n); },
        Qt::QueuedConnection);
    // bound_ was moved into the lambda, so the destructor finds it null and does not release a
    // second time. The lambda's copy keeps the bound alive until it runs.
    bound_ = nullptr;
}
