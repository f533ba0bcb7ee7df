#include "uROComponent.h"

#include <algorithm>

TROComponent::TROComponent(TROComponent* aOwner) : owner_(aOwner) {}

TROComponent::~TROComponent() {
    destroying_ = true;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    while (!notifications_.empty()) {
        TROComponent* c = notifications_.back();
        notifications_.pop_back();
        c->Notification(this, opRemove);
    }
}

void TROComponent::ROFreeNotification(TROComponent* aComponent) {
    if (!aComponent || aComponent == this)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (std::find(notifications_.begin(), notifications_.end(), aComponent) != notifications_.end())
        return;
    notifications_.push_back(aComponent);
    aComponent->ROFreeNotification(this);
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
        std::lock_guard<std::recursive_mutex> guard(lock_);
        while (!notifications_.empty()) {
            TROComponent* c = notifications_.back();
            notifications_.pop_back();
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
