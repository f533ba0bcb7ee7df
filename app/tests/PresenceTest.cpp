/*
 * Tests the presence helpers through tables of cases: splitting text on a separator, building and
 * parsing the "kind;nickname;address;machine id" datagram, turning nickname bytes into the shown
 * form, checking dotted IPv4, reading a machine id from ifconfig output, the friend table limits,
 * and the answer backoff. Each case streams its name or input into the failure message, so a
 * failing row can be found. Parsing is checked as seen from a host whose own address is 10.0.0.1.
 * Times are passed in explicitly, so the backoff tests never wait on the clock.
 */
#include "Presence.h"

#include <gtest/gtest.h>

// Separators cut the text into pieces and empty pieces are kept, so n separators give n+1 pieces:
// ";" gives two empty pieces and "a;" gives "a" then "". Only empty text gives no pieces at all.
TEST(SplitText, PiecesBetweenSeparators) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V want;
    } cases[] = {
        {"", {}},
        {"on", {"on"}},
        {"on;a;1.2.3.4;m", {"on", "a", "1.2.3.4", "m"}},
        {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}},
        {";", {"", ""}},
    };
    for (auto& c : cases)
        EXPECT_EQ(SplitText(c.text, ";"), c.want) << c.text;
}

// A nickname travels whole, as UTF-8; an ASCII one gives the bytes of a peer that sends 7-bit ASCII.
// What such a peer makes of a whole nickname is told apart from a new nickname.
TEST(PresenceText, NicknamesTravelAsUtf8AndTheirAsciiFormIsKnown) {
    // The four pieces are joined with ';' in the order kind, nickname, address, machine id, and a
    // whole nickname goes out as its UTF-8 bytes unchanged.
    EXPECT_EQ(BuildPresenceDatagram("on", "小明x", "10.0.0.5", "0242ac110002"),
              "on;\xE5\xB0\x8F\xE6\x98\x8Ex;10.0.0.5;0242ac110002");
    EXPECT_EQ(BuildPresenceDatagram("off", "bob", "10.0.0.5", "m"), "off;bob;10.0.0.5;m");
    EXPECT_EQ(BuildPresenceDatagram("on", "a\xE4\xB8", "10.0.0.5", "m"), "on;a??;10.0.0.5;m")
        << "a cut character: each byte";
    EXPECT_EQ(Utf8ToAscii("小明x"), "??x");
    EXPECT_EQ(Utf8ToAscii("\xE4\xB8"), "??");
    EXPECT_EQ(BytesToAscii("a\xE5\xB0\x8F"
                           "b"),
              "a???b");
    // ValidUtf8 keeps the whole character and replaces only the stray byte after it with '?'.
    EXPECT_EQ(ValidUtf8("a\xE5\xB0\x8F\xB0"
                        "b"),
              "a小?b");
    const struct {
        const char* whole;
        const char* heard;
        bool degraded;
    } cases[] = {
        {"小明x", "??x", true},  {"小明x", "小明x", false}, {"小明x", "??y", false},
        {"小明x", "bob", false}, {"bob", "bob", false},     {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DegradedNickname(c.whole, c.heard), c.degraded) << c.whole << " " << c.heard;
}

// What a nickname shows: nothing that hides, reorders or breaks it, and bytes of no character as '?',
// the same from every path; cut to a friend row's 40 bytes after that.
TEST(PresenceText, ANicknameShowsNothingThatHidesReordersOrBreaksIt) {
    // These hidden characters are built once as strings so that cases can join them with the
    // visible text.
    const std::string zwsp = "\u200B", bom = "\uFEFF";
    // bytes is a std::string so a case can hold an embedded NUL; the Controls case builds its
    // string with an explicit length of 8 for that reason.
    struct Case {
        const char* name;
        std::string bytes, shown;
    } cases[] = {
        {"Plain", "bob", "bob"},
        {"Chinese", "小明", "小明"},
        {"EmojiAndAccents", "Zoë 😀", "Zoë 😀"},
        {"LineBreaks", "two\nlines\r\n", "twolines"},
        {"OtherLineBreaks", "a\u0085b\u2028c\u2029d", "abcd"},
        {"Controls", std::string("n\0u\tl\x1Bl\x7F", 8) + "\u009F", "null"},
        {"RightToLeftOverride", "admin\u202Egpj.exe", "admingpj.exe"},
        {"EmbeddingsAndPop", "\u202Ab\u202Bo\u202Cb\u202D", "bob"},
        {"Isolates", "\u2066b\u2067o\u2068b\u2069", "bob"},
        {"DirectionMarks", "\u200Eb\u200Fo\u061Cb", "bob"},
        {"ZeroWidth", "b" + zwsp + "o\u200C\u200Db\u2060", "bob"},
        {"ByteOrderMark", bom + "bob" + bom, "bob"},
        {"SoftHyphenAndFillers", "b\u00ADo\u3164\u115Fb\uFFA0\u034F", "bob"},
        {"Noncharacters", "b\uFFFEo\uFFFF\U0001FFFEb", "bob"},
        {"NoCharacterBytes", "a\xB0\xE5\xB0", "a???"},
        {"CutCharacterAtTheEnd", "ok\xE4\xB8", "ok??"},
        {"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80", "?????"},
        {"PastFourBytes", "\xF5\x80\x80\x80", "????"},
        {"OnlyHidden", zwsp + bom + "\u202E", ""},
        {"CutAfterCleaning", std::string(30, 'n') + zwsp + zwsp + zwsp + zwsp + std::string(20, 'm'),
         std::string(30, 'n') + std::string(10, 'm')},
        {"CutOnACharacter", std::string(38, 'n') + "小", std::string(38, 'n')},
    };
    // Each case is checked twice: showing an already shown nickname must change nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(ShownNickname(c.bytes), c.shown) << c.name;
        EXPECT_EQ(ShownNickname(c.shown), c.shown) << c.name << ": shown stays as it is";
    }
    // The announcement's path takes the nickname the same way.
    for (const Case& c : cases) {
        // A ';' in the nickname would split the datagram into extra pieces and move the address
        // out of its slot, so such a case is not sent through this path.
        if (c.bytes.find(';') != std::string::npos)
            continue;
        // The address matches the source and differs from the own address, so those checks pass
        // and only the nickname handling is under test.
        const auto d = ParsePresenceDatagram("on;" + c.bytes + ";10.0.0.5;m", "10.0.0.5", "10.0.0.1");
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->nickname, c.shown) << c.name;
    }
}

// Only four decimal parts from 0 to 255 pass. A leading zero ("010"), a sign, a blank, a port or a
// path each make the text fail.
TEST(PresenceText, DottedIPv4) {
    for (const char* ok : {"10.0.0.5", "0.0.0.0", "255.255.255.255", "192.168.1.10"})
        EXPECT_TRUE(IsDottedIPv4(ok)) << ok;
    for (const char* bad : {"", "10.0.0", "10.0.0.5.1", "10.0.0.256", "010.0.0.5", "10.0.0.5:22", "host",
                            "1..2.3", "10.0.0.5/x", " 10.0.0.5", "1.2.3.-4"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

// Datagrams received by a host whose own address is 10.0.0.1.
TEST(PresenceReceive, DatagramCases) {
    // A datagram that names this address is the host's own announcement and is dropped.
    const std::string own = "10.0.0.1";
    struct Case {
        const char* name;
        std::string bytes;
        const char* source;
        bool used;
        // Dropped cases leave want empty; it is never compared, because the loop skips them.
        PresenceDatagram want;
    } cases[] = {
        {"UsedOn",
         "on;bob;10.0.0.5;0242ac110002",
         "10.0.0.5",
         true,
         {"on", "bob", "10.0.0.5", "0242ac110002"}},
        {"UsedOff",
         "off;bob;10.0.0.5;0242ac110002",
         "10.0.0.5",
         true,
         {"off", "bob", "10.0.0.5", "0242ac110002"}},
        {"ExtraPiecesIgnored", "on;bob;10.0.0.5;m;x", "10.0.0.5", true, {"on", "bob", "10.0.0.5", "m"}},
        {"EmptyNicknameKept", "on;;10.0.0.5;m", "10.0.0.5", true, {"on", "", "10.0.0.5", "m"}},
        {"NicknameReadAsUtf8", "on;\xE5\xB0\x8F;10.0.0.5;m", "10.0.0.5", true, {"on", "小", "10.0.0.5", "m"}},
        {"BytesOfNoCharacterReadAsQuestionMarks",
         "on;a\xB0\xE5\xB0;10.0.0.5;m\xE5\xB0\x8F",
         "10.0.0.5",
         true,
         {"on", "a???", "10.0.0.5", "m???"}},
        {"ChineseNicknameCutOnACharacter",
         "on;" + std::string(14, 'n') + "小小小小小小小小小;10.0.0.5;m",
         "10.0.0.5",
         true,
         {"on", std::string(14, 'n') + "小小小小小小小小", "10.0.0.5", "m"}},
        {"DroppedWhenEmpty", "", "10.0.0.5", false, {}},
        {"DroppedWhenThreePieces", "on;bob;10.0.0.5", "10.0.0.5", false, {}},
        {"DroppedWhenOwnAddress", "on;me;10.0.0.1;m", "10.0.0.1", false, {}},
        {"DroppedWhenKindInCapitals", "ON;bob;10.0.0.5;m", "10.0.0.5", false, {}},
        {"DroppedWhenOtherKind", "hello;bob;10.0.0.5;m", "10.0.0.5", false, {}},
        {"DroppedWhenAddressIsNotTheSource", "on;bob;10.0.0.6;m", "10.0.0.5", false, {}},
        {"DroppedWhenAddressIsAHostAndPort", "on;bob;10.0.0.5:22/x?;m", "10.0.0.5", false, {}},
        {"DroppedWhenAddressIsAName", "on;bob;localhost;m", "10.0.0.5", false, {}},
        {"DroppedWhenNicknameHoldsSeparator", "on;a;b;10.0.0.5;m", "10.0.0.5", false, {}},
        {"DroppedWhenMachineIdEmpty", "on;bob;10.0.0.5;", "10.0.0.5", false, {}},
        {"DroppedWhenMachineIdOver40Bytes", "on;bob;10.0.0.5;" + std::string(41, 'f'), "10.0.0.5", false, {}},
        {"MachineIdOf40BytesUsed",
         "on;bob;10.0.0.5;" + std::string(40, 'f'),
         "10.0.0.5",
         true,
         {"on", "bob", "10.0.0.5", std::string(40, 'f')}},
        {"NicknameCutTo40Bytes",
         "on;" + std::string(50, 'n') + ";10.0.0.5;m",
         "10.0.0.5",
         true,
         {"on", std::string(40, 'n'), "10.0.0.5", "m"}},
    };
    // A datagram is dropped when it has fewer than four pieces, a kind other than lower-case "on"
    // or "off", an address that is not dotted IPv4 or not the source, or a machine id that is
    // empty or over 40 bytes. A nickname is cut on a character boundary: 14 bytes plus nine
    // three-byte characters make 41 bytes, so 38 are kept.
    for (auto& c : cases) {
        auto got = ParsePresenceDatagram(c.bytes, c.source, own);
        // ASSERT ends the test at the first case kept or dropped wrongly, before got is read.
        ASSERT_EQ(got.has_value(), c.used) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->kind, c.want.kind) << c.name;
        EXPECT_EQ(got->nickname, c.want.nickname) << c.name;
        EXPECT_EQ(got->ip, c.want.ip) << c.name;
        EXPECT_EQ(got->mid, c.want.mid) << c.name;
    }
}

// The id comes from the first "ether" word, in any case, that follows the address, where each dot
// of the address matches any character. Of the six pairs after it, ':' and '-' are removed, letter
// case is kept, and any other separator stays. Without such a word after the address, the address
// itself is returned.
TEST(MachineId, FromIfconfigOutputs) {
    const std::string modern = "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                               "        inet 10.0.0.5  netmask 255.255.255.0  broadcast 10.0.0.255\n"
                               "        inet6 fe80::42:acff:fe11:2  prefixlen 64  scopeid 0x20<link>\n"
                               "        ether 02:42:ac:11:00:02  txqueuelen 0  (Ethernet)\n"
                               "\n"
                               "eth1: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                               "        inet 192.168.1.7  netmask 255.255.255.0  broadcast 192.168.1.255\n"
                               "        ether 52:54:00:12:34:56  txqueuelen 1000  (Ethernet)\n"
                               "\n"
                               "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
                               "        inet 127.0.0.1  netmask 255.0.0.0\n"
                               "        loop  txqueuelen 1000  (Local Loopback)\n";
    struct Case {
        const char* name;
        std::string ip, output, want;
    } cases[] = {
        {"EtherAfterTheAddress", "10.0.0.5", modern, "0242ac110002"},
        {"SecondInterface", "192.168.1.7", modern, "525400123456"},
        {"NoEtherAfterTheAddress", "127.0.0.1", modern, "127.0.0.1"},
        {"AddressAbsent", "10.9.9.9", modern, "10.9.9.9"},
        {"EmptyOutput", "10.0.0.5", "", "10.0.0.5"},
        {"UpperCaseKept", "10.0.0.5", "inet 10.0.0.5\n ether 02:42:AC:11:00:0F\n", "0242AC11000F"},
        {"EtherWordInAnyCase", "10.0.0.5", "inet 10.0.0.5\n ETHER 02:42:ac:11:00:0f\n", "0242ac11000f"},
        {"DashesRemoved", "10.0.0.5", "inet 10.0.0.5\n ether 02-42-ac-11-00-0f\n", "0242ac11000f"},
        {"BlanksBetweenPairsStay", "10.0.0.5", "inet 10.0.0.5\n ether 02 42 ac 11 00 0f\n",
         "02 42 ac 11 00 0f"},
        {"SlashesStay", "10.0.0.5", "inet 10.0.0.5\n ether 02/42/ac/11/00/0f\n", "02/42/ac/11/00/0f"},
        {"DotsOfTheAddressMatchAnyCharacter", "10.0.0.5", "inet 10x0y0z5\n ether 02:42:ac:11:00:0f\n",
         "0242ac11000f"},
        {"OldStyleHwaddrBeforeTheAddress", "10.0.0.5",
         "eth0 Link encap:Ethernet  HWaddr 00:0c:29:3e:5b:7a\n inet addr:10.0.0.5  Bcast:10.0.0.255\n",
         "10.0.0.5"},
        {"EtherWithoutSixPairs", "10.0.0.5", "inet 10.0.0.5\n ether 02:42:ac\n", "10.0.0.5"},
        {"InfinibandLongAddressAfterEther", "10.0.0.5", "inet 10.0.0.5\n ether 00:11:22:33:44:55:66:77\n",
         "001122334455"},
    };
    for (auto& c : cases)
        EXPECT_EQ(MachineIdFromIfconfig(c.ip, c.output), c.want) << c.name;
}

// A known mid may stay at its address or move to another address that has room, and its move never
// grows the table. A new mid needs room both at its address and in the table.
TEST(FriendLimits, ARowFitsWhileItsAddressAndTheTableHaveRoom) {
    using Rows = std::vector<std::pair<std::string_view, std::string_view>>;
    std::vector<std::string> mids;
    for (size_t i = 0; i < kMaxFriends; ++i)
        mids.push_back("m" + std::to_string(i));
    Rows fullAddress; // kMaxFriendsPerAddress rows at 10.0.0.5, one at 10.0.0.6
    for (size_t i = 0; i < kMaxFriendsPerAddress; ++i)
        fullAddress.emplace_back("10.0.0.5", mids[i]);
    fullAddress.emplace_back("10.0.0.6", "x");
    Rows fullTable; // kMaxFriends rows, one of them at 10.0.0.5
    for (size_t i = 0; i < kMaxFriends; ++i)
        fullTable.emplace_back(i == 0 ? "10.0.0.5" : "10.1.0.1", mids[i]);
    struct Case {
        const char* name;
        // A reference lets every case share the two tables without copying them.
        const Rows& rows;
        std::string_view ip, mid;
        bool fits;
    } cases[] = {
        {"NewAtAFullAddress", fullAddress, "10.0.0.5", "new", false},
        {"NewElsewhere", fullAddress, "10.0.0.7", "new", true},
        {"KnownAtItsOwnAddress", fullAddress, "10.0.0.5", "m3", true},
        {"KnownMovingIntoAFullAddress", fullAddress, "10.0.0.5", "x", false},
        {"KnownMovingOut", fullAddress, "10.0.0.7", "m3", true},
        {"NewWhenTheTableIsFull", fullTable, "10.0.0.5", "new", false},
        {"KnownMovingWhenTheTableIsFull", fullTable, "10.0.0.5", "m9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FriendRowFits(c.rows, c.ip, c.mid), c.fits) << c.name;
}

// A call to an address is refused while one is running, however late, and for less than 10 s after
// a failure. Other addresses are not affected, and an answered call leaves no pause.
TEST(AnswerBackoff, NoNewCallWhileOneRunsOrSoonAfterAFailure) {
    using namespace std::chrono_literals;
    const auto t0 = TAnswerBackoff::Clock::now();
    TAnswerBackoff b;
    EXPECT_TRUE(b.MayCall("10.0.0.5", t0));
    b.Started("10.0.0.5");
    EXPECT_FALSE(b.MayCall("10.0.0.5", t0 + 1h)) << "running";
    EXPECT_TRUE(b.MayCall("10.0.0.6", t0));
    b.Finished("10.0.0.5", false, t0);
    EXPECT_FALSE(b.MayCall("10.0.0.5", t0 + 9s));
    EXPECT_TRUE(b.MayCall("10.0.0.5", t0 + 10s));
    b.Started("10.0.0.5");
    b.Finished("10.0.0.5", true, t0 + 10s);
    EXPECT_TRUE(b.MayCall("10.0.0.5", t0 + 10s)) << "answered";
}

// Failures are held for at most kMaxBackoffAddresses addresses. One more forgets the oldest by
// finish time.
TEST(AnswerBackoff, RemembersABoundedNumberOfFailures) {
    using namespace std::chrono_literals;
    const auto t0 = TAnswerBackoff::Clock::now();
    TAnswerBackoff b;
    // Each i below 2^24 gets its own address: i = 300 gives 10.0.1.44.
    auto ip = [](size_t i) {
        return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
               std::to_string(i % 256);
    };
    for (size_t i = 0; i <= TAnswerBackoff::kMaxBackoffAddresses; ++i) {
        b.Started(ip(i));
        // Finish times 1 ms apart make ip(0) the oldest failure.
        b.Finished(ip(i), false, t0 + std::chrono::milliseconds(i));
    }
    // At t0 + 5 s every remembered failure is still inside its 10 s pause, so only a forgotten one
    // lets a call through.
    EXPECT_TRUE(b.MayCall(ip(0), t0 + 5s)) << "the oldest failure is forgotten";
    EXPECT_FALSE(b.MayCall(ip(1), t0 + 5s));
    EXPECT_FALSE(b.MayCall(ip(TAnswerBackoff::kMaxBackoffAddresses), t0 + 5s));
}
