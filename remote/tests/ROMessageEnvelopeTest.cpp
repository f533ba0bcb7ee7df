/*
 * Tests how TROMessageEnvelopeCollection wraps outgoing streams in envelopes and unwraps incoming
 * ones. Each envelope puts ROENV, a one-byte marker length and the marker in front of the data.
 * Reading strips envelopes by finding the item whose marker matches. Two helpers read a stream's
 * whole contents without moving its position and turn a failed ProcessIncoming into its exception
 * text. Cases cover an empty collection, unassigned items, nesting order, disabled items, before
 * and after handlers, marker length limits, and envelopes that return a new stream instead of
 * working in place.
 */
#include "uROExceptions.h"
#include "uROMessageEnvelope.h"

#include <gtest/gtest.h>

namespace {

// The whole contents; the position is kept.
std::string contents(TStream& s) {
    // Saves the position, reads everything from the start and restores the position, so checks do
    // not disturb later processing.
    int64_t p = s.Position();
    std::string r(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(r.data(), s.Size());
    s.SetPosition(p);
    return r;
}

// Returns the exception text, or (none) when ProcessIncoming raises nothing.
std::string errorOf(TROMessageEnvelopeCollection& c, const std::string& bytes) {
    TStringStream s(bytes);
    try {
        c.ProcessIncoming(s);
    } catch (const EROException& e) {
        return e.what();
    }
    return "(none)";
}

TEST(Envelopes, IncomingWithEmptyCollection) {
    TROMessageEnvelopeCollection none;
    struct Case {
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {std::string("ROENV\x03"
                     "abcdef",
                     12),
         "abc envelope isn't found"},
        {std::string("ROENV\x03"
                     "abc",
                     9),
         "abc envelope isn't found"},
        {std::string("ROENV\x00"
                     "x",
                     7),
         " envelope isn't found"},
        // Six bytes are no envelope header, nor is a marker running past the end.
        {std::string("ROENV\x00", 6), "(none)"},
        {std::string("ROENV\x05"
                     "abc",
                     9),
         "(none)"},
        {"RO107 and the rest of a binary message", "(none)"},
        {"", "(none)"},
    };
    // A marker the empty collection cannot match raises not found, naming the marker, even an
    // empty one. A bare six-byte header or a length running past the end is not taken as an
    // envelope, and other data passes untouched.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(none, c.bytes), c.outcome) << c.bytes;
}

TEST(Envelopes, UntouchedStreamKeepsBytesAndPosition) {
    TROMessageEnvelopeCollection none;
    TStringStream s("RO107xyz");
    // With no items, neither direction changes the bytes.
    none.ProcessIncoming(s);
    none.ProcessOutgoing(s);
    EXPECT_EQ(contents(s), "RO107xyz");
}

TEST(Envelopes, ItemWithoutEnvelopeCannotProcess) {
    TROMessageEnvelopeCollection c;
    // An item added without an envelope reports the marker [Unassigned] and is disabled. An
    // incoming marker matching it in any case raises the can't be processed error instead of not
    // found.
    c.Add();
    EXPECT_EQ(c.Items(0).GetEnvelopeMarker(), "[Unassigned]");
    EXPECT_FALSE(c.Items(0).GetEnabled());
    EXPECT_EQ(errorOf(c, "ROENV\x0c[unassigned]x"),
              "[unassigned] envelope can't be processed! TROMessageEnvelope should be assigned.");
}

TEST(Envelopes, PassThroughWrapsAndUnwraps) {
    auto inner = std::make_shared<TROMessageEnvelope>();
    inner->SetEnvelopeMarker("M");
    auto outer = std::make_shared<TROMessageEnvelope>();
    outer->SetEnvelopeMarker("Outer");
    TROMessageEnvelopeCollection c;
    c.Add(inner);
    c.Add(outer);
    TStringStream s("RO107body");
    // Items are applied in order, so the last added ends up outermost, and reading strips them
    // back from the outside in.
    c.ProcessOutgoing(s);
    EXPECT_EQ(contents(s), "ROENV\x05OuterROENV\x01MRO107body");
    c.ProcessIncoming(s);
    EXPECT_EQ(contents(s), "RO107body");
}

TEST(Envelopes, DisabledItemSkippedOnWritingButMatchedOnReading) {
    auto env = std::make_shared<TROMessageEnvelope>();
    env->SetEnvelopeMarker("Zip");
    TROMessageEnvelopeCollection c;
    c.Add(env, false);
    EXPECT_FALSE(c.AnyEnabled());
    TStringStream s("RO107");
    // A disabled item adds nothing on the way out.
    c.ProcessOutgoing(s);
    EXPECT_EQ(contents(s), "RO107");
    TStringStream wrapped("ROENV\x03zipRO107");
    // The marker zip still matches Zip on the way in, in spite of the differing case and the item
    // being disabled.
    c.ProcessIncoming(wrapped);
    EXPECT_EQ(contents(wrapped), "RO107");
}

TEST(Envelopes, HandlersSeeEachPass) {
    auto env = std::make_shared<TROMessageEnvelope>();
    env->SetEnvelopeMarker("E");
    std::vector<std::string> seen;
    env->BeforeEnvelopeProcessed = [&](TROMessageEnvelope&, TStream& s, TROMessageEnvelopeMode m,
                                       IROMessage*) {
        seen.push_back((m == memOutgoing ? "before out " : "before in ") + contents(s));
    };
    env->AfterEnvelopeProcessed = [&](TROMessageEnvelope&, TStream& s, TROMessageEnvelopeMode m,
                                      IROMessage*) {
        seen.push_back((m == memOutgoing ? "after out " : "after in ") + contents(s));
    };
    TROMessageEnvelopeCollection c;
    c.Add(env);
    TStringStream s("x");
    c.ProcessOutgoing(s);
    c.ProcessIncoming(s);
    // Each handler sees the stream just before and just after its pass, and the mode tells the
    // direction.
    EXPECT_EQ(seen, (std::vector<std::string>{"before out x",
                                              "after out ROENV\x01"
                                              "Ex",
                                              "before in ROENV\x01"
                                              "Ex",
                                              "after in x"}));
}

TEST(Envelopes, MarkerRules) {
    TROMessageEnvelope e;
    // The default marker is 38 characters long and begins with a brace.
    EXPECT_EQ(e.GetEnvelopeMarker().size(), 38u);
    EXPECT_EQ(e.GetEnvelopeMarker().front(), '{');
    e.SetEnvelopeMarker(std::string(300, 'a'));
    // Markers are cut to 255 bytes, the most the length byte can hold.
    EXPECT_EQ(e.GetEnvelopeMarker(), std::string(255, 'a'));
    // 100 three-byte characters: cut to 85 whole ones.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xE4\xBD\xA0";
    // 100 three-byte characters make 300 bytes; 255 bytes is exactly 85 whole characters, so the
    // cut falls on a boundary.
    e.SetEnvelopeMarker(wide);
    EXPECT_EQ(e.GetEnvelopeMarker(), wide.substr(0, 255));
    // 254 + 3 = 257 bytes; cutting at 255 would split the last character, so it is dropped whole,
    // leaving 254.
    e.SetEnvelopeMarker(std::string(254, 'a') + "\xE4\xBD\xA0");
    EXPECT_EQ(e.GetEnvelopeMarker(), std::string(254, 'a'));
    // An empty marker gives back a 38-character default marker.
    e.SetEnvelopeMarker("");
    EXPECT_EQ(e.GetEnvelopeMarker().size(), 38u);
    TROMessageEnvelope copy;
    copy.Assign(&e);
    EXPECT_EQ(copy.GetEnvelopeMarker(), e.GetEnvelopeMarker());
}

TEST(Envelopes, CollectionFindAndAssign) {
    auto env = std::make_shared<TROMessageEnvelope>();
    env->SetEnvelopeMarker("Abc");
    TROMessageEnvelopeCollection c;
    c.Add(env, false);
    // FindEnvelope matches in any case and gives null when nothing matches.
    EXPECT_EQ(c.FindEnvelope("aBC"), &c.Items(0));
    EXPECT_EQ(c.FindEnvelope("x"), nullptr);
    TROMessageEnvelopeCollection d;
    // Assign copies each item's envelope, as the same shared object, and its enabled flag.
    d.Assign(c);
    ASSERT_EQ(d.Count(), 1);
    EXPECT_EQ(d.Items(0).Envelope, env);
    EXPECT_FALSE(d.Items(0).GetEnabled());
}

} // namespace

namespace {

// An envelope that hands back a stream of its own instead of working in place.
struct NewStreamEnvelope : TROMessageEnvelope {
    // Setting InPlace to false makes ProcessOutgoing return a new stream instead of rewriting the
    // data.
    NewStreamEnvelope() { InPlace = false; }
};

} // namespace

// In place (the default) an envelope leaves its result in the data it was given; otherwise the
// result is a new stream and the data stays as it was. Either way the collection's stream ends
// up holding the wrapped message, and reading it back restores the message.
TEST(Envelopes, InPlaceResultIsTheDataItselfOtherwiseANewStream) {
    // In place, the result is null and the data itself is rewritten. Otherwise the result is a new
    // stream at position 0 and the data is unchanged. The collection gets the same wrapped and
    // restored bytes in both modes.
    for (bool inPlace : {true, false}) {
        std::shared_ptr<TROMessageEnvelope> env =
            inPlace ? std::make_shared<TROMessageEnvelope>() : std::make_shared<NewStreamEnvelope>();
        env->SetEnvelopeMarker("M");
        TStringStream data("RO107body");
        std::unique_ptr<TStream> result = env->ProcessOutgoing(data, nullptr);
        EXPECT_EQ(result == nullptr, inPlace);
        EXPECT_EQ(contents(result ? *result : data), "ROENV\x01MRO107body") << inPlace;
        EXPECT_EQ(contents(data), inPlace ? "ROENV\x01MRO107body" : "RO107body");
        EXPECT_EQ((result ? *result : data).Position(), 0);

        TROMessageEnvelopeCollection c;
        c.Add(env);
        TStringStream s("RO107body");
        c.ProcessOutgoing(s);
        EXPECT_EQ(contents(s), "ROENV\x01MRO107body") << inPlace;
        c.ProcessIncoming(s);
        EXPECT_EQ(contents(s), "RO107body") << inPlace;
    }
}
