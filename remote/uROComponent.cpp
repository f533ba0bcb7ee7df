#include "uROComponent.h"

#include <algorithm>
#include <functional>

namespace {

// Two components' locks, the one at the lower address first. Linking and unlinking take a pair
// only this way, and no other path holds one component's lock while it takes another's, so two
// threads never wait on each other crosswise.
class PairLock {
  public:
    PairLock(std::recursive_mutex& a, std::recursive_mutex& b)
        : first_(std::less<>()(&a, &b) ? a : b), second_(std::less<>()(&a, &b) ? b : a) {
        first_.lock();
        second_.lock();
    }
    ~PairLock() {
        second_.unlock();
        first_.unlock();
    }
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;

  private:
    std::recursive_mutex& first_;
    std::recursive_mutex& second_;
};

} // namespace

TROComponent::TROComponent(TROComponent* aOwner) : owner_(aOwner) {}

TROComponent::~TROComponent() {
    destroying_ = true;
    // Each listed component is told with no lock of this one held: what it does then takes
    // locks of its own, in the one order.
    while (TROComponent* c = takeLast())
        c->Notification(this, opRemove);
}

TROComponent* TROComponent::takeLast() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (notifications_.empty()) {
        notifications_.shrink_to_fit();
        return nullptr;
    }
    TROComponent* c = notifications_.back();
    notifications_.pop_back();
    return c;
}

void TROComponent::ROFreeNotification(TROComponent* aComponent) {
    if (!aComponent || aComponent == this)
        return;
    PairLock both(lock_, aComponent->lock_);
    auto addTo = [](std::vector<TROComponent*>& list, TROComponent* c) {
        if (std::find(list.begin(), list.end(), c) == list.end())
            list.push_back(c);
    };
    addTo(notifications_, aComponent);
    addTo(aComponent->notifications_, this);
}

void TROComponent::removeListed(TROComponent* aComponent) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find(notifications_.begin(), notifications_.end(), aComponent);
    if (it != notifications_.end())
        notifications_.erase(it);
    if (notifications_.empty())
        notifications_.shrink_to_fit();
}

void TROComponent::RORemoveFreeNotification(TROComponent* aComponent) {
    if (!aComponent)
        return;
    removeListed(aComponent);
    aComponent->removeListed(this);
}

void TROComponent::Notification(TROComponent* AComponent, TOperation Operation) {
    if (Operation != opRemove || !AComponent)
        return;
    if (AComponent == owner_) {
        while (TROComponent* c = takeLast()) {
            c->removeListed(this);
            c->Notification(this, opRemove);
        }
        owner_ = nullptr;
    }
    removeListed(AComponent);
}

std::vector<TROComponent*> TROComponent::FreeNotifications() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return notifications_;
}
