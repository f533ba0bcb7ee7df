// The common base of the remote layer's components: a re-entrant lock and a list of mutual
// removal notifications.
#pragma once

#include <mutex>
#include <string>
#include <vector>

enum TOperation { opInsert, opRemove };

class TROComponent {
  public:
    explicit TROComponent(TROComponent* aOwner = nullptr);
    // Tells every listed component of this one's removal, last listed first.
    virtual ~TROComponent();
    TROComponent(const TROComponent&) = delete;
    TROComponent& operator=(const TROComponent&) = delete;

    virtual const char* className() const { return "TROComponent"; }
    TROComponent* Owner() const { return owner_; }

    virtual void Assign(const TROComponent* Source) {}

    // Adds aComponent to the list (once); a TROComponent adds this one to its list too.
    void ROFreeNotification(TROComponent* aComponent);
    // Removes aComponent from the list and this one from aComponent's.
    void RORemoveFreeNotification(TROComponent* aComponent);
    virtual void Notification(TROComponent* AComponent, TOperation Operation);

    bool Destroying() const { return destroying_; }
    // The components listed, for tests and diagnostics.
    std::vector<TROComponent*> FreeNotifications();

    std::string Name;

  private:
    void removeListed(TROComponent* aComponent);
    // The last listed component, taken off the list; null when the list is empty.
    TROComponent* takeLast();

    TROComponent* owner_;
    std::recursive_mutex lock_;
    std::vector<TROComponent*> notifications_;
    bool destroying_ = false;
};
