#include "uROComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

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

namespace {

// Runs each loop on a thread of its own; false when they are not all done within the deadline
// (threads waiting on each other's lock). A stuck run leaves its threads, and whatever they
// use, behind, so the rest of the suite can still report.
bool RunTogether(const std::vector<std::function<void()>>& loops, std::chrono::seconds deadline) {
    auto left = std::make_shared<std::atomic<int>>(int(loops.size()));
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    for (const auto& loop : loops)
        std::thread([=] {
            loop();
            if (--*left == 0)
                done->set_value();
        }).detach();
    return finished.wait_for(deadline) == std::future_status::ready;
}

} // namespace

// Linking from either side takes the two locks in one order: two threads linking the same two
// components at once never wait on each other for good.
TEST(ROComponent, LinkingFromBothSidesAtOnceNeverGetsStuck) {
    // Not freed when the run gets stuck: its threads still use them.
    auto* a = new TROComponent;
    auto* b = new TROComponent;
    auto linkAndUnlink = [](TROComponent* x, TROComponent* y) {
        return [=] {
            for (int i = 0; i < 100000; ++i) {
                x->ROFreeNotification(y);
                x->RORemoveFreeNotification(y);
            }
        };
    };
    ASSERT_TRUE(RunTogether({linkAndUnlink(a, b), linkAndUnlink(b, a)}, std::chrono::seconds(30)))
        << "linking a to b and b to a at once got stuck";
    EXPECT_TRUE(a->FreeNotifications().empty());
    EXPECT_TRUE(b->FreeNotifications().empty());
    delete a;
    delete b;
}

// An owner's destruction tells its component, which tells the components it lists, while
// another thread links one of those with it: neither holds a lock while it waits for the other.
TEST(ROComponent, AnOwnersRemovalAndLinkingAtOnceNeverGetStuck) {
    auto* listed = new TROComponent;
    auto* handed = new std::atomic<TROComponent*>(nullptr);
    auto removeOwners = [=] {
        for (int i = 0; i < 20000; ++i) {
            auto owner = std::make_unique<TROComponent>();
            auto child = std::make_unique<TROComponent>(owner.get());
            child->ROFreeNotification(owner.get());
            child->ROFreeNotification(listed);
            handed->store(child.get());
            owner.reset();
            while (handed->load() != nullptr)
                std::this_thread::yield();
            if (!child->FreeNotifications().empty()) {
                ADD_FAILURE() << "a component still lists others after its owner went";
                (void)child.release(); // it would tell components that are gone
            }
        }
    };
    auto link = [=] {
        for (int i = 0; i < 20000; ++i) {
            TROComponent* child;
            while ((child = handed->load()) == nullptr)
                std::this_thread::yield();
            listed->ROFreeNotification(child);
            listed->RORemoveFreeNotification(child);
            handed->store(nullptr);
        }
    };
    ASSERT_TRUE(RunTogether({removeOwners, link}, std::chrono::seconds(30)))
        << "an owner's removal and linking at once got stuck";
    EXPECT_TRUE(listed->FreeNotifications().empty());
    delete listed;
    delete handed;
}
