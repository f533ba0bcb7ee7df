#include "Offers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

// Interfaces met through virtual, repeated and plain bases, as the remote classes meet them.
struct IBase {
    virtual ~IBase() = default;
};
struct IA : virtual IBase {};
struct IB : virtual IBase {};
struct IC {
    virtual ~IC() = default;
};
struct Leaf : IBase {};
struct Both : IA, IB {};          // one IBase, shared
struct All : Both, IC {};         // IA, IB, IC and IBase
struct Twice : IC, Leaf {};       // IC first: Leaf does not lie at the start
struct Left : Leaf {};
struct Right : Leaf {};
struct Repeated : Left, Right {}; // two plain IBase: asking for it from the whole is ambiguous

// Each question, twice (the second from what was remembered), gets dynamic_cast's answer.
template <class Y, class X> void ExpectSameAnswer(X* x) {
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(Offers<Y>(x), dynamic_cast<Y*>(x)) << typeid(*x).name() << " round " << round;
}

TEST(Offers, AnswersAsDynamicCastForEveryClassAndPlaceOfTheSource) {
    All all;
    Both both;
    Twice twice;
    Repeated repeated;
    Leaf leaf;

    // From the same static type, objects of different classes.
    for (IBase* x : std::initializer_list<IBase*>{static_cast<IA*>(&all), static_cast<IA*>(&both), &twice, &leaf,
                                                   static_cast<Left*>(&repeated), static_cast<Right*>(&repeated)}) {
        ExpectSameAnswer<IA>(x);
        ExpectSameAnswer<IB>(x);
        ExpectSameAnswer<IC>(x);
        ExpectSameAnswer<Leaf>(x);
        ExpectSameAnswer<Left>(x);
        ExpectSameAnswer<Right>(x);
        ExpectSameAnswer<const IC>(static_cast<const IBase*>(x));
    }
    // Cross casts between unrelated interfaces of one object.
    ExpectSameAnswer<IA>(static_cast<IC*>(&all));
    ExpectSameAnswer<IB>(static_cast<IC*>(&all));
    ExpectSameAnswer<All>(static_cast<IC*>(&all));
    ExpectSameAnswer<IC>(static_cast<IB*>(&all));
    ExpectSameAnswer<Twice>(static_cast<IC*>(&twice));
    EXPECT_EQ(Offers<IC>(static_cast<IA*>(&both)), nullptr);
    EXPECT_EQ(Offers<IA>(static_cast<IBase*>(nullptr)), nullptr);
}

TEST(Offers, TheSameClassFromTwoPlacesInOneObjectGetsTheAnswerOfEach) {
    Repeated repeated;
    // The two IBase of a Repeated lie at different places: each leads to its own Leaf.
    IBase* left = static_cast<Left*>(&repeated);
    IBase* right = static_cast<Right*>(&repeated);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Offers<Leaf>(left), static_cast<Leaf*>(static_cast<Left*>(&repeated)));
        EXPECT_EQ(Offers<Leaf>(right), static_cast<Leaf*>(static_cast<Right*>(&repeated)));
        EXPECT_EQ(Offers<Left>(left), static_cast<Left*>(&repeated));
        EXPECT_EQ(Offers<Left>(right), dynamic_cast<Left*>(right));
    }
}

TEST(Offers, EachThreadRemembersForItself) {
    All all;
    IC* x = &all;
    IA* expected = &all;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (Offers<IA>(x) != expected)
                    ++wrong;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
