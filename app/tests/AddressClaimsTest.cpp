// The rule by which a friend's row moves to a new address: what a claim from a new address is told
// to do, and which claims move once the answer call to the old address has ended.
#include "AddressClaims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = TAddressClaims::Verdict;
using Claim = TAddressClaims::Claim;

const char* name(Verdict v) {
    switch (v) {
    case Verdict::Call:
        return "Call";
    case Verdict::CallFirst:
        return "CallFirst";
    case Verdict::Wait:
        return "Wait";
    case Verdict::Refuse:
        return "Refuse";
    }
    return "?";
}

// One step of a case: a claim (and the verdict it gets), a "seen", an "off", or the end of the answer
// call to an old address (and the claims that move: "mid@newIp" each).
struct Step {
    enum Kind { Claims, Seen, Off, Answered } kind;
    std::string mid, oldIp, newIp;
    std::string want; // the verdict, or the claims that move joined by ","; "" for none
    bool answered = false;
};

Step claim(std::string mid, std::string oldIp, std::string newIp, std::string want) {
    return {Step::Claims, std::move(mid), std::move(oldIp), std::move(newIp), std::move(want)};
}
Step seen(std::string mid, std::string ip) {
    return {Step::Seen, std::move(mid), std::move(ip), {}, {}};
}
Step off(std::string mid, std::string ip) {
    return {Step::Off, std::move(mid), std::move(ip), {}, {}};
}
Step answered(std::string oldIp, bool ok, std::string moving) {
    return {Step::Answered, {}, std::move(oldIp), {}, std::move(moving), ok};
}

} // namespace

TEST(AddressClaims, AClaimMovesARowOnlyOnceItsOldAddressIsSilent) {
    const std::string a = "10.0.0.5", b = "10.0.0.9", c = "10.0.0.7";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"TheOldAddressAnswers: nothing moves", {claim("m5", a, b, "Call"), answered(a, true, "")}},
        {"TheOldAddressIsSilent: the claim moves",
         {claim("m5", a, b, "Call"), answered(a, false, "m5@" + b)}},
        {"ASecondClaimWaitsForTheSameCall",
         {claim("m5", a, b, "Call"), claim("m5", a, c, "Wait"), answered(a, false, "m5@" + c)}},
        {"AnotherRowOfTheSameOldAddressSharesTheCall",
         {claim("m5", a, b, "Call"), claim("m6", a, c, "Wait"), answered(a, false, "m5@" + b + ",m6@" + c)}},
        {"TheRowMovedMeanwhile: a new call decides",
         {claim("m5", a, b, "Call"), claim("m5", c, b, "Call"), answered(a, false, ""),
          answered(c, false, "m5@" + b)}},
        // An "off" anyone can forge moves nothing: the call to the old address goes first.
        {"AfterItsOffFromTheOldAddress: the call goes first, the answer decides",
         {off("m5", a), claim("m5", a, b, "CallFirst"), answered(a, true, "")}},
        {"AfterItsOffFromTheOldAddress: silent there, the claim moves",
         {off("m5", a), claim("m5", a, b, "CallFirst"), answered(a, false, "m5@" + b)}},
        {"AnAnswerAfterTheOffForgetsIt",
         {off("m5", a), claim("m5", a, b, "CallFirst"), answered(a, true, ""), claim("m5", a, c, "Call")}},
        {"AnOffFromAnotherAddressCountsNot", {off("m5", c), claim("m5", a, b, "Call")}},
        {"SeenAgainAfterItsOff: a call decides", {off("m5", a), seen("m5", a), claim("m5", a, b, "Call")}},
        {"SeenElsewhereKeepsTheOff", {off("m5", a), seen("m5", c), claim("m5", a, b, "CallFirst")}},
        {"AnAnsweredCallLeavesNoClaimBehind",
         {claim("m5", a, b, "Call"), answered(a, true, ""), answered(a, false, "")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TAddressClaims claims;
        for (const Step& s : k.steps) {
            switch (s.kind) {
            case Step::Claims:
                EXPECT_STREQ(name(claims.Claimed({s.mid, s.oldIp, s.newIp, "nick"})), s.want.c_str())
                    << s.mid << " " << s.oldIp << " -> " << s.newIp;
                break;
            case Step::Seen:
                claims.Seen(s.mid, s.oldIp);
                break;
            case Step::Off:
                claims.SaidOff(s.mid, s.oldIp);
                break;
            case Step::Answered: {
                std::string moving;
                for (const Claim& m : claims.Answered(s.oldIp, s.answered))
                    moving += (moving.empty() ? "" : ",") + m.mid + "@" + m.newIp;
                EXPECT_EQ(moving, s.want) << "call to " << s.oldIp;
                break;
            }
            }
        }
    }
}

TEST(AddressClaims, ABoundedNumberOfClaimsWaitAndOfOffsIsRemembered) {
    TAddressClaims claims;
    auto ip = [](size_t i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
    for (size_t i = 0; i < TAddressClaims::kMaxWaitingClaims; ++i)
        EXPECT_EQ(claims.Claimed({"m" + std::to_string(i), ip(i), "10.0.0.9", "n"}), Verdict::Call) << i;
    EXPECT_EQ(claims.Claimed({"late", "10.2.0.1", "10.0.0.9", "n"}), Verdict::Refuse);
    EXPECT_EQ(claims.Answered(ip(0), false).size(), 1u);
    EXPECT_EQ(claims.Claimed({"late", "10.2.0.1", "10.0.0.9", "n"}), Verdict::Call) << "room again";

    // The offs remembered are bounded: past the bound one is forgotten, and its row's call waits its turn.
    TAddressClaims offs;
    auto mid = [](size_t i) {
        std::string n = std::to_string(i);
        return "m" + std::string(5 - n.size(), '0') + n;
    };
    for (size_t i = 0; i <= TAddressClaims::kMaxSaidOff; ++i)
        offs.SaidOff(mid(i), "10.0.0.5");
    EXPECT_EQ(offs.Claimed({mid(0), "10.0.0.5", "10.0.0.9", "n"}), Verdict::Call);
    EXPECT_EQ(offs.Answered("10.0.0.5", false).size(), 1u);
    EXPECT_EQ(offs.Claimed({mid(TAddressClaims::kMaxSaidOff), "10.0.0.5", "10.0.0.9", "n"}),
              Verdict::CallFirst);
    EXPECT_EQ(offs.Answered("10.0.0.5", false).size(), 1u);
    EXPECT_EQ(offs.Claimed({mid(1), "10.0.0.5", "10.0.0.9", "n"}), Verdict::CallFirst);
}

// The user is told once per friend and pair of addresses that two hosts claim it; a claim the old
// address answered against is handed back for that.
TEST(AddressClaims, TwoHostsClaimingAFriendAreToldOnceAPair) {
    TAddressClaims claims;
    EXPECT_EQ(claims.Claimed({"m5", "10.0.0.5", "10.0.0.9", "n"}), Verdict::Call);
    std::vector<Claim> refused;
    EXPECT_TRUE(claims.Answered("10.0.0.5", true, &refused).empty());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].newIp, "10.0.0.9");
    EXPECT_TRUE(claims.FirstToldOfTwo("m5", "10.0.0.5", "10.0.0.9"));
    EXPECT_FALSE(claims.FirstToldOfTwo("m5", "10.0.0.9", "10.0.0.5")) << "either order";
    EXPECT_TRUE(claims.FirstToldOfTwo("m6", "10.0.0.5", "10.0.0.9")) << "another friend";
    EXPECT_TRUE(claims.FirstToldOfTwo("m5", "10.0.0.5", "10.0.0.7")) << "another pair";
    for (size_t i = 0; i < TAddressClaims::kMaxToldTwice; ++i)
        claims.FirstToldOfTwo("x" + std::to_string(i), "10.0.0.5", "10.0.0.9");
    EXPECT_TRUE(claims.FirstToldOfTwo("m6", "10.0.0.5", "10.0.0.9")) << "forgotten past the bound";
}

// What announcements said waits for the answer of their address, bounded per address and in all;
// each machine id once (its latest nickname), none after its "off".
TEST(AddressClaims, AnnouncementsWaitForTheirAddressesAnswerWithinBounds) {
    TAwaitingAnswers waiting;
    EXPECT_TRUE(waiting.Add("10.0.0.5", "m5", "bob"));
    EXPECT_TRUE(waiting.Add("10.0.0.5", "m5", "bobby"));
    EXPECT_TRUE(waiting.Add("10.0.0.5", "m6", "amy"));
    EXPECT_TRUE(waiting.Add("10.0.0.6", "m7", "cat"));
    waiting.Forget("10.0.0.6", "m7");
    EXPECT_EQ(waiting.Count(), 2u);
    const auto heard = waiting.Take("10.0.0.5");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].mid + "=" + heard[0].nickname + "," + heard[1].mid + "=" + heard[1].nickname,
              "m5=bobby,m6=amy");
    EXPECT_TRUE(waiting.Take("10.0.0.5").empty()) << "once";
    EXPECT_TRUE(waiting.Take("10.0.0.6").empty()) << "it said off";
    EXPECT_EQ(waiting.Count(), 0u);

    for (size_t i = 0; i < TAwaitingAnswers::kMaxPerAddress; ++i)
        EXPECT_TRUE(waiting.Add("10.0.0.5", "f" + std::to_string(i), "x")) << i;
    EXPECT_FALSE(waiting.Add("10.0.0.5", "one more", "x"));
    EXPECT_TRUE(waiting.Add("10.0.0.5", "f0", "renamed")) << "known: its nickname";
    size_t added = waiting.Count();
    for (size_t i = 0; added < TAwaitingAnswers::kMaxAwaiting; ++i)
        for (size_t k = 0; k < TAwaitingAnswers::kMaxPerAddress && added < TAwaitingAnswers::kMaxAwaiting;
             ++k, ++added)
            ASSERT_TRUE(waiting.Add("10.1.0." + std::to_string(i), "g" + std::to_string(k), "x"));
    EXPECT_FALSE(waiting.Add("10.2.0.1", "late", "x")) << "past the bound in all";
    EXPECT_EQ(waiting.Count(), TAwaitingAnswers::kMaxAwaiting);
    EXPECT_EQ(waiting.Take("10.0.0.5").size(), TAwaitingAnswers::kMaxPerAddress);
    EXPECT_TRUE(waiting.Add("10.2.0.1", "late", "x")) << "room again";
}
