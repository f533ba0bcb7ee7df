#include "uROComponent.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records the removals it is told of.
class Listener : public TROComponent {
  public:
    using TROComponent::TROComponent;
    void Notification(TROComponent* AComponent, TOperation Operation) override {
        if (Operation == opRemove)
            removed.push_back(AComponent);
        TROComponent::Notification(AComponent, Operation);
    }
    std::vector<TROComponent*> removed;
};

TEST(ROComponent, FreeNotificationIsMutualAndAddedOnce) {
    Listener a, b;
    a.ROFreeNotification(&b);
    a.ROFreeNotification(&b);
    EXPECT_EQ(a.FreeNotifications(), std::vector<TROComponent*>{&b});
    EXPECT_EQ(b.FreeNotifications(), std::vector<TROComponent*>{&a});
    a.RORemoveFreeNotification(&b);
    EXPECT_TRUE(a.FreeNotifications().empty());
    EXPECT_TRUE(b.FreeNotifications().empty());
}

TEST(ROComponent, DestructionTellsListedComponentsLastFirstAndUnlinksThem) {
    Listener b, c;
    TROComponent* gone = nullptr;
    {
        auto a = std::make_unique<Listener>();
        gone = a.get();
        a->ROFreeNotification(&b);
        a->ROFreeNotification(&c);
    }
    EXPECT_EQ(b.removed, std::vector<TROComponent*>{gone});
    EXPECT_EQ(c.removed, std::vector<TROComponent*>{gone});
    EXPECT_TRUE(b.FreeNotifications().empty());
    EXPECT_TRUE(c.FreeNotifications().empty());
}

TEST(ROComponent, OrderOfDestructionNotifications) {
    std::vector<int> order;
    struct Tell : TROComponent {
        std::vector<int>* order;
        int id;
        Tell(std::vector<int>* o, int i) : order(o), id(i) {}
        void Notification(TROComponent* AComponent, TOperation Operation) override {
            order->push_back(id);
            TROComponent::Notification(AComponent, Operation);
        }
    };
    Tell one(&order, 1), two(&order, 2);
    {
        TROComponent a;
        a.ROFreeNotification(&one);
        a.ROFreeNotification(&two);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

} // namespace
