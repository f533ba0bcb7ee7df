/*
 * Checks the binary wire form of TROBinMessage: a 28-byte header of the signature "RO107", a flags
 * byte whose bit 0 marks a compressed body, a type code byte, five further bytes and the 16-byte
 * client ID, followed by length-prefixed interface and message names and then the parameters or
 * exception data. The helpers build expected byte strings, and the fixture's readError turns any
 * exception raised while reading into a comparable "Class: text" string. The tests cover how each
 * message type is written and read, where the reader stops on bad input, how compression is
 * triggered and bounded, how exceptions travel, and which side owns the source stream in each read
 * form.
 */
#include "FakeHTTPTransport.h"
#include "ZLib.h"
#include "uROBinMessage.h"
#include "uROClasses.h"
#include "uROSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// "52 4F 31" -> bytes.
std::string hex(std::string_view h) {
    // Blanks are dropped so DecodeHex sees one contiguous run of digits; "52 4F 31" becomes
    // "524F31", which decodes to three bytes.
    std::string compact;
    for (char c : h)
        if (c != ' ')
            compact += c;
    return DecodeHex(compact);
}

// Copies the whole stream from position 0 and then rewinds to 0, so the caller can read it again
// or hand it on from the start.
std::string bytesOf(TStream& s) {
    std::string r(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    // An empty stream skips the read, so no zero-length ReadBuffer is issued.
    if (!r.empty())
        s.ReadBuffer(r.data(), s.Size());
    s.SetPosition(0);
    return r;
}

// The count is copied in host byte order, while the expected wire bytes elsewhere are
// little-endian (hex "06 00 00 00" for "ROchat"), so these expectations assume a little-endian
// host.
std::string lenPrefixed(std::string_view s) {
    std::string r(4, '\0');
    uint32_t n = static_cast<uint32_t>(s.size());
    std::memcpy(r.data(), &n, 4);
    return r + std::string(s);
}

const TGUID kClientID = StringToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
// The GUID's binary layout: the first three fields appear byte-reversed (33 22 11 00, 55 44, 77
// 66) and the last eight bytes appear as written.
const std::string kClientIDBytes = hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF");

// A header with the given flags and type code and kClientID.
std::string header(uint8_t flags, uint8_t code) {
    // 5 signature bytes + flags + code + 5 zero bytes + 16 ID bytes = 28, the header size used
    // throughout.
    return std::string("RO107") + char(flags) + char(code) + std::string(5, '\0') + kClientIDBytes;
}

// Compression is off and the client ID is fixed, so anything the fixture's message writes can be
// compared with header(0, code).
struct BinMessage : testing::Test {
    BinMessage() {
        // The exception classes are set up here, before any test reads bytes that may name one of
        // them.
        InitROExceptions();
        msg.UseCompression = false;
        msg.ClientID = kClientID;
    }
    // The message read from bytes in the copy form; the text of what it raised, or "".
    std::string readError(const std::string& bytes) {
        // The copy form: ReadFromStream takes the stream by reference and leaves it to the caller.
        TStringStream s(bytes);
        try {
            msg.ReadFromStream(s);
        } catch (const std::exception& e) {
            // The class name is part of the result, so a case can tell EReadError from
            // EROException even when their texts match.
            return std::string(ExceptionClassName(e)) + ": " + e.what();
        }
        return "";
    }
    TROBinMessage msg;
};

// Only the message's interface and message names go on the wire; "ROtvchat" does not appear in the
// bytes.
TEST_F(BinMessage, RequestBytes) {
    msg.InitializeRequestMessage(nullptr, "ROtvchat", "ROchat", "getmessage");
    TMemoryStream out;
    msg.WriteToStream(out);
    EXPECT_EQ(bytesOf(out),
              hex("52 4F 31 30 37 00 00 00 00 00 00 00") + kClientIDBytes +
                  hex("06 00 00 00 52 4F 63 68 61 74 0A 00 00 00 67 65 74 6D 65 73 73 61 67 65"));
    EXPECT_EQ(out.Position(), 0);
    EXPECT_EQ(msg.GetInterfaceName(), "ROchat");
    EXPECT_EQ(msg.GetMessageName(), "getmessage");
    EXPECT_EQ(msg.GetMessageType(), mtRequest);
}

// 28 header bytes + 10 for "ROchat" + 22 for the 18-character "getmessageResponse" + 4 for an
// empty string's zero length = 64.
TEST_F(BinMessage, EmptyResultReplyIs64Bytes) {
    msg.InitializeResponseMessage(nullptr, "ROtvchat", "ROchat", "getmessageResponse");
    std::u16string result;
    msg.Write("Result", &TypeInfo_WideString, &result, {});
    TMemoryStream out;
    msg.WriteToStream(out);
    EXPECT_EQ(bytesOf(out),
              header(0, 0) + lenPrefixed("ROchat") + lenPrefixed("getmessageResponse") + hex("00 00 00 00"));
    EXPECT_EQ(out.Size(), 64);
}

// Events are written with code 2, polls with 128 and poll responses with 129, and the two poll
// types carry no names; every other type here writes code 0.
TEST_F(BinMessage, TypeCodesWritten) {
    struct Case {
        TMessageType type;
        uint8_t code;
        bool names;
    } cases[] = {{mtRequest, 0, true},          {mtResponse, 0, true}, {mtAsyncMessage, 0, true},
                 {mtQueryServiceInfo, 0, true}, {mtEvent, 2, true},    {mtPoll, 128, false},
                 {mtPollResponse, 129, false},  {mtAsyncAck, 0, true}};
    for (const Case& c : cases) {
        msg.InitializeMessage(nullptr, "I", "M", c.type);
        TMemoryStream out;
        msg.WriteToStream(out);
        // For the poll types the expected message is the bare 28-byte header.
        std::string expected = header(0, c.code) + (c.names ? lenPrefixed("I") + lenPrefixed("M") : "");
        EXPECT_EQ(bytesOf(out), expected) << c.type;
        EXPECT_EQ(msg.GetMessageType(), c.type);
    }
}

// Code 0 and code 2 both read back as mtRequest. Codes not listed leave the type and names from
// before the read, while the client ID is still taken from the header.
TEST_F(BinMessage, ReadingAdoptsTypeNamesAndClientID) {
    struct Case {
        std::string bytes;
        TMessageType type;
        const char* interfaceName;
        const char* messageName;
    } cases[] = {
        {header(0, 0) + lenPrefixed("ROchat") + lenPrefixed("getmessage"), mtRequest, "ROchat", "getmessage"},
        {header(0, 2) + lenPrefixed("Ev") + lenPrefixed("Fired"), mtRequest, "Ev", "Fired"},
        // Unknown codes keep the type and the names and read nothing more.
        {header(0, 129) + "xx", mtEvent, "Old", "Names"},
        {header(0, 3), mtEvent, "Old", "Names"},
        {header(0, 255), mtEvent, "Old", "Names"},
        // Flags other than bit 0 are not examined.
        {header(0xFE, 0) + lenPrefixed("A") + lenPrefixed("B"), mtRequest, "A", "B"},
    };
    for (const Case& c : cases) {
        // Sets a known earlier state (mtEvent, "Old", "Names") so that cases which read no names
        // show it unchanged.
        msg.InitializeEventMessage(nullptr, "", "Old", "Names");
        // Cleared so that a match with kClientID after the read can only come from the header's
        // bytes.
        msg.ClientID = GUID_NULL;
        EXPECT_EQ(readError(c.bytes), "");
        EXPECT_EQ(msg.GetMessageType(), c.type);
        EXPECT_EQ(msg.GetInterfaceName(), c.interfaceName);
        EXPECT_EQ(msg.GetMessageName(), c.messageName);
        EXPECT_EQ(msg.GetClientID(), kClientID);
        EXPECT_FALSE(msg.GetLastMessageCompressed());
    }
}

// A header cut short raises EReadError, while any later shortfall raises EROException "Unexpected
// end of stream.". Names may be up to 256 bytes and exception texts up to 65,536, and a larger
// length is reported with its decimal value. Code 128 needs four bytes for the poll value, and
// code 1 reads a class name and then a text.
TEST_F(BinMessage, BadInputRaisesThePartsErrors) {
    std::string name257(257, 'n'), name256(256, 'n');
    struct Case {
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {header(0, 0).substr(0, 27), "EReadError: Stream read error"},
        {"", "EReadError: Stream read error"},
        {header(0, 0), "EROException: Unexpected end of stream."},
        {header(0, 0) + "\x06\x00", "EROException: Unexpected end of stream."},
        {header(0, 0) + lenPrefixed("ROchat"), "EROException: Unexpected end of stream."},
        {header(0, 0) + lenPrefixed("ROchat").substr(0, 7), "EROException: Unexpected end of stream."},
        {header(0, 0) + lenPrefixed(name257) + lenPrefixed("m"),
         "EROException: Stream read error: Invalid string length \"257\""},
        {header(0, 0) + lenPrefixed("i") + lenPrefixed(name257),
         "EROException: Stream read error: Invalid string length \"257\""},
        {header(0, 0) + lenPrefixed(name256) + lenPrefixed(name256), ""},
        {header(0, 0) + hex("FF FF FF 7F"),
         "EROException: Stream read error: Invalid string length \"2147483647\""},
        {header(0, 0) + hex("00 00 00 80") + hex("00 00 00 00"), ""},
        {header(0, 128) + "\x01\x02\x03", "EROException: Unexpected end of stream."},
        {header(0, 1), "EROException: Unexpected end of stream."},
        {header(0, 1) + lenPrefixed(name257),
         "EROException: Stream read error: Invalid string length \"257\""},
        {header(0, 1) + lenPrefixed("E") + hex("01 00 01 00"),
         "EROException: Stream read error: Invalid string length \"65537\""},
        {header(0, 1) + lenPrefixed("E") + hex("10 00 00 00") + "short",
         "EROException: Unexpected end of stream."},
    };
    // The input is printed in hex on failure because many cases differ only in unprintable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(readError(c.bytes), c.outcome) << BinaryToHex(c.bytes);
}

TEST_F(BinMessage, InvalidSignatures) {
    std::string page = "<html><body>404 Not Found</body></html>";
    // When the signature is not recognized, the raw input is appended to the message after two
    // carriage returns.
    EXPECT_EQ(readError(page),
              "EROInvalidStream: Invalid binary header. Either incompatible or not a binary message.\r\r" +
                  page);
    // Seven bytes of "rorocks" plus 21 more make a full 28-byte header, which draws the encryption
    // hint in place of the generic text.
    std::string enc = "rorocks" + std::string(21, '\x01');
    std::string err = readError(enc);
    EXPECT_EQ(
        err.rfind("EROInvalidStream: Invalid binary header. It seems that encryption is active on the other "
                  "side of the communication, but not locally?\r\rrorocks",
                  0),
        0u)
        << err;
    // A failed read leaves the message with no body stream.
    EXPECT_EQ(msg.GetStream(), nullptr);
}

TEST_F(BinMessage, PollValueRead) {
    // Code 128 is followed by a 4-byte little-endian poll value: 2A 00 00 00 reads as 42.
    EXPECT_EQ(readError(header(0, 128) + hex("2A 00 00 00")), "");
    EXPECT_EQ(msg.GetMessageType(), mtPoll);
    EXPECT_EQ(msg.GetPollValue(), 42);
}

TEST_F(BinMessage, ExceptionReplyOfPlainException) {
    msg.InitializeExceptionMessage(nullptr, "", "ROchat", "getmessage");
    TMemoryStream out;
    // An exception reply uses code 1 followed by the class name and then the text, each
    // length-prefixed.
    msg.WriteException(out, Exception("Stream read error"));
    EXPECT_EQ(bytesOf(out),
              header(0, 1) + hex("09 00 00 00") + "Exception" + hex("11 00 00 00") + "Stream read error");
    // Reading it back: the client has no class "Exception" registered.
    TROBinMessage client;
    // The client has no class "Exception" registered, so it raises EROUnregisteredServerException
    // with the server prefix added to the text, and the message type is still set to mtException.
    TStringStream in(bytesOf(out));
    try {
        client.ReadFromStream(in);
        FAIL();
    } catch (const EROUnregisteredServerException& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Stream read error");
    }
    EXPECT_EQ(client.GetMessageType(), mtException);
}

TEST_F(BinMessage, ForeignExceptionGoesOutAsException) {
    TMemoryStream out;
    msg.WriteException(out, std::runtime_error("boom"));
    // A std::exception from outside the family goes out under the class name "Exception" with its
    // what() text.
    EXPECT_EQ(bytesOf(out), header(0, 1) + lenPrefixed("Exception") + lenPrefixed("boom"));
}

TEST_F(BinMessage, RegisteredExceptionKeepsClassAndPrefixSetting) {
    TMemoryStream out;
    msg.WriteException(out, EROSessionNotFound("no session"));
    TROBinMessage client;
    // With the prefix turned off, the re-raised registered class keeps the sender's text exactly.
    client.AddServerExceptionPrefix = false;
    TStringStream in(bytesOf(out));
    try {
        client.ReadFromStream(in);
        FAIL();
    } catch (const EROSessionNotFound& e) {
        EXPECT_STREQ(e.className(), "EROSessionNotFound");
        EXPECT_STREQ(e.what(), "no session");
    }
}

// The extra text is taken only when one more length-prefixed string ends the body exactly. A
// trailing byte, or a length longer than what remains, leaves ExtraText empty and raises no error.
TEST_F(BinMessage, OptionalExtraTextOnlyWhenItEndsTheBody) {
    std::string base = header(0, 1) + lenPrefixed("Mystery") + lenPrefixed("text");
    msg.AddServerExceptionPrefix = false;
    std::string extra;
    // Setting raise to false stops the exception from being thrown, which is why readError returns
    // "" in each case.
    msg.OnServerException = [&](EROException& e, bool& raise) {
        extra = dynamic_cast<EROServerException&>(e).ExtraText;
        raise = false;
    };
    EXPECT_EQ(readError(base + lenPrefixed("more")), "");
    EXPECT_EQ(extra, "more");
    EXPECT_EQ(readError(base + lenPrefixed("more") + "x"), "");
    EXPECT_EQ(extra, "");
    EXPECT_EQ(readError(base + hex("10 00 00 00") + "abc"), "");
    EXPECT_EQ(extra, "");
}

TEST_F(BinMessage, SuppressedServerExceptionReturnsNormally) {
    msg.OnServerException = [](EROException&, bool& raise) { raise = false; };
    TMemoryStream out;
    msg.WriteException(out, Exception("x"));
    // The take-over form: the unique_ptr passes the stream to the message.
    auto taken = std::make_unique<TStringStream>(bytesOf(out));
    EXPECT_NO_THROW(msg.ReadFromStream(std::move(taken)));
    EXPECT_EQ(msg.GetMessageType(), mtException);
}

// Each input exercises a different exit from the read: a normal body, a name over 256 bytes, an
// exception, a poll without its value, a header cut at 10 bytes, and a bad signature.
TEST_F(BinMessage, TakeOverFormOwnsTheSourceOnEveryPath) {
    // Each of these either becomes the body or is dropped with the message; ASan sees double frees.
    std::string inputs[] = {
        header(0, 0) + lenPrefixed("I") + lenPrefixed("M"),
        header(0, 0) + lenPrefixed(std::string(300, 'x')),
        header(0, 1) + lenPrefixed("Exception") + lenPrefixed("t"),
        header(0, 128),
        header(0, 0).substr(0, 10),
        "RO10x" + std::string(30, '\0'),
    };
    for (const std::string& in : inputs) {
        try {
            msg.ReadFromStream(std::make_unique<TStringStream>(in));
        } catch (const std::exception&) {
        }
        // A second FreeStream right after the first must do nothing, whether the read kept the
        // stream or dropped it.
        msg.FreeStream();
        msg.FreeStream();
    }
    msg.ReadFromStream(
        std::make_unique<TStringStream>(header(0, 0) + lenPrefixed("I") + lenPrefixed("M") + "tail"));
    ASSERT_NE(msg.GetStream(), nullptr);
    // In the take-over form the body stream is left just past the names: 28 header bytes plus 5
    // for each one-character name = 38, where the parameters begin.
    EXPECT_EQ(msg.GetStream()->Position(), 28 + 5 + 5);
}

// The copy form puts the whole input, header included, into the body and leaves the source's bytes
// and position alone.
TEST_F(BinMessage, CopyFormKeepsHeaderInBodyAndSourceUntouched) {
    std::string bytes = header(0, 0) + lenPrefixed("I") + lenPrefixed("M") + "tail";
    TStringStream in(bytes);
    msg.ReadFromStream(in);
    EXPECT_EQ(bytesOf(in), bytes);
    EXPECT_EQ(bytesOf(*msg.GetStream()), bytes);
}

TEST_F(BinMessage, IsValidMessage) {
    // Exactly five bytes are needed, matching either "RO107" or the lower-case "roroc" that begins
    // an encrypted stream; a null pointer is refused.
    EXPECT_TRUE(msg.IsValidMessage("RO107", 5));
    EXPECT_TRUE(msg.IsValidMessage("roroc", 5));
    EXPECT_FALSE(msg.IsValidMessage("RO10", 4));
    EXPECT_FALSE(msg.IsValidMessage("RO108", 5));
    EXPECT_FALSE(msg.IsValidMessage(nullptr, 5));
}

// ---- Compression

std::string bodyOfSize(TROBinMessage& m, size_t size) {
    // Names "I" and "M" take 10 bytes; the rest is one string parameter of repeated text.
    m.InitializeRequestMessage(nullptr, "", "I", "M");
    // The body after the header is 10 name bytes + 4 length bytes + the text, so a size of 4096
    // gives 4082 characters cycling through "abcdefg".
    std::string text(size - 10 - 4, 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 7);
    m.Write("p", &TypeInfo_UTF8String, &text, {});
    TMemoryStream out;
    m.WriteToStream(out);
    return bytesOf(out);
}

// Compression starts at exactly MinSizeForCompression body bytes: 4096 sets flag bit 0 and fires
// OnCompress once, while 4095 is sent plain at 28 + 4095 bytes.
TEST_F(BinMessage, CompressedAtThresholdNotBelow) {
    msg.UseCompression = true;
    ASSERT_EQ(msg.MinSizeForCompression, 4096);
    int compressEvents = 0;
    msg.OnCompress = [&](int32_t original, int32_t compressed, int32_t time) {
        ++compressEvents;
        EXPECT_EQ(original, 4096);
        EXPECT_LT(compressed, 4096);
        EXPECT_EQ(time, 0);
    };
    std::string at = bodyOfSize(msg, 4096);
    // Byte 5 is the flags byte, and bit 0 says compressed.
    EXPECT_EQ(at[5], '\x01');
    EXPECT_EQ(compressEvents, 1);
    std::string below = bodyOfSize(msg, 4095);
    EXPECT_EQ(below[5], '\x00');
    EXPECT_EQ(below.size(), 28u + 4095u);
    EXPECT_EQ(compressEvents, 1);

    // Any receiver inflates by the flag alone.
    for (const std::string& bytes : {at, below}) {
        // The receiver's own UseCompression is off; only the incoming flag decides whether it
        // inflates.
        TROBinMessage receiver;
        receiver.UseCompression = false;
        int32_t inflated = -1;
        // The reported compressed size is the whole incoming message, header included, and
        // OnDecompress fires only for the compressed input.
        receiver.OnDecompress = [&](int32_t original, int32_t compressed, int32_t) {
            inflated = original;
            EXPECT_EQ(compressed, int32_t(bytes.size()));
        };
        TStringStream in(bytes);
        receiver.ReadFromStream(in);
        EXPECT_EQ(receiver.GetLastMessageCompressed(), bytes[5] == 1);
        EXPECT_EQ(inflated, bytes[5] == 1 ? 4096 : -1);
        std::string p;
        receiver.Read("p", &TypeInfo_UTF8String, &p, {});
        // 4082 and 4081 are the text lengths that bodyOfSize produced for 4096 and 4095.
        EXPECT_EQ(p.size(), bytes[5] == 1 ? 4082u : 4081u);
        EXPECT_EQ(p.substr(0, 8), "abcdefga");
    }
}

TEST_F(BinMessage, CompressedExceptionReplyRoundTrip) {
    msg.UseCompression = true;
    // A threshold of 0 makes even a short exception reply compressed, and the client still
    // re-raises it as its registered class.
    msg.MinSizeForCompression = 0;
    TMemoryStream out;
    msg.WriteException(out, EROSessionNotFound(std::string(100, 'z')));
    ASSERT_EQ(bytesOf(out)[5], '\x01');
    TROBinMessage client;
    client.AddServerExceptionPrefix = false;
    EXPECT_THROW(client.ReadFromStream(std::make_unique<TStringStream>(bytesOf(out))), EROSessionNotFound);
}

// Header flags 1 mark the body as zlib data. Corrupt or foreign bytes fail with "Data error", and
// a body cut short or empty fails with "Buffer error".
TEST_F(BinMessage, DamagedCompressedBodies) {
    std::string names = lenPrefixed("I") + lenPrefixed("M");
    std::string packed = ZCompressBytes(names + std::string(5000, 'q'), TZFormat::zlib);
    std::string corrupt = packed;
    // Overwriting the first byte damages the zlib header, which the inflater reports as a data
    // error.
    corrupt[0] = '\x00';
    struct Case {
        std::string body;
        std::string outcome;
    } cases[] = {
        {packed, ""},
        {corrupt, "EZDecompressionError: Data error"},
        {packed.substr(0, packed.size() / 2), "EZDecompressionError: Buffer error"},
        {"", "EZDecompressionError: Buffer error"},
        {std::string(64, '\xFF'), "EZDecompressionError: Data error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readError(header(1, 0) + c.body), c.outcome);
}

// The inflated body is 10 name bytes + 1 MiB of zeros, so a cap of exactly 1 MiB is exceeded while
// a cap 10 bytes larger passes.
TEST_F(BinMessage, InflationIsCapped) {
    std::string packed =
        ZCompressBytes(lenPrefixed("I") + lenPrefixed("M") + std::string(1 << 20, '\0'), TZFormat::zlib);
    msg.MaxDecompressedSize = 1 << 20;
    EXPECT_EQ(readError(header(1, 0) + packed).rfind("EZDecompressionError", 0), 0u);
    msg.MaxDecompressedSize = (1 << 20) + 10;
    EXPECT_EQ(readError(header(1, 0) + packed), "");
    // The library-wide limit on a message is 1 GiB plus 1 MiB.
    EXPECT_EQ(kMaxMessageBytes, (int64_t(1) << 30) + (int64_t(1) << 20));
}

TEST_F(BinMessage, EveryTruncationRaisesOrReadsCleanly) {
    // A request with its parameters, an exception with extra text, and a compressed request.
    std::string request = header(0, 0) + lenPrefixed("ROchat") + lenPrefixed("getmessage") +
                          lenPrefixed("10.0.0.7") + hex("02 00 00 00 60 4F 7D 59");
    // The exception read always raises, and the compressed body holds only "p" and then ends, so
    // only the full request can read cleanly.
    std::string exception =
        header(0, 1) + lenPrefixed("EROServerException") + lenPrefixed("t") + lenPrefixed("x");
    std::string compressed =
        header(1, 0) + ZCompressBytes(lenPrefixed("I") + lenPrefixed("M") + lenPrefixed("p"), TZFormat::zlib);
    for (const std::string& whole : {request, exception, compressed}) {
        // Every prefix length from 0 to the full size is tried in both read forms, and the two
        // parameters are read after the body.
        for (size_t n = 0; n <= whole.size(); ++n) {
            for (bool takeOver : {false, true}) {
                TROBinMessage m;
                std::string ip;
                std::u16string text;
                try {
                    if (takeOver)
                        m.ReadFromStream(std::make_unique<TStringStream>(whole.substr(0, n)));
                    else {
                        TStringStream s(whole.substr(0, n));
                        m.ReadFromStream(s);
                    }
                    m.Read("cip", &TypeInfo_UTF8String, &ip, {});
                    m.Read("cmsg", &TypeInfo_WideString, &text, {});
                } catch (const std::exception&) {
                    continue;
                }
                // Reaching this line means nothing raised; that may only happen for the
                // untruncated message.
                EXPECT_EQ(n, whole.size()) << "a truncated message read cleanly at " << n;
            }
        }
    }
}

TEST(BinHeader, Fields) {
    // A fresh header holds the signature followed by 23 zero bytes, and each setter's value can be
    // read back through its getter.
    TBinHeader h;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Bytes().data()), 28),
              std::string("RO107") + std::string(23, '\0'));
    h.SetCompressed(true);
    h.SetMessageType(129);
    h.SetReserved(0x1234);
    h.SetClientID(kClientID);
    EXPECT_TRUE(h.GetCompressed());
    EXPECT_EQ(h.GetMessageType(), 129);
    EXPECT_EQ(h.GetReserved(), 0x1234);
    EXPECT_EQ(h.GetClientID(), kClientID);
    h.SetCompressed(false);
    // Clearing compression zeroes the flags byte at index 5.
    EXPECT_EQ(h.Bytes()[5], 0);
}

} // namespace

// The expected bytes show a binary parameter as a 0x01 byte followed by a length-prefixed copy of
// its bytes. The 1 MiB parameter must also appear in the TSegmentStream as one piece that points
// at the caller's own memory, while the 100-byte one must not.
TEST_F(BinMessage, RequestSendsALargeBinaryParameterFromTheCallersMemory) {
    // The bytes are those of the usual layout; only the large one is not copied.
    struct Case {
        const char* name;
        size_t size;
        bool borrowed;
    } cases[] = {{"large", size_t(1) << 20, true}, {"small", 100, false}};
    for (const Case& c : cases) {
        // The bytes i * 7 vary, so a misplaced or shifted piece would change the comparison.
        TROBinaryMemoryStream file;
        file.SetSize(int64_t(c.size));
        for (size_t i = 0; i < c.size; ++i)
            file.Memory()[i] = uint8_t(i * 7);
        TROBinaryMemoryStream* afile = &file;
        const std::string name = "a.bin";
        msg.InitializeRequestMessage(nullptr, "ROtvchat", "ROchat", "sendfile");
        // The parameter is written from a pointer to the stream, and the Ref type info refers to
        // the caller's stream through that pointer.
        msg.Write("afile", &TypeInfo_TROBinaryMemoryStreamRef, &afile, {});
        msg.Write("filename", &TypeInfo_UTF8String, &name, {});
        // Called after the parameters are written and before WriteToStream.
        msg.Finalize();
        TSegmentStream request;
        msg.WriteToStream(request);

        const std::string contents(reinterpret_cast<const char*>(file.Memory()), c.size);
        const std::string expected = header(0, 0) + lenPrefixed("ROchat") + lenPrefixed("sendfile") + '\x01' +
                                     lenPrefixed(contents) + lenPrefixed(name);
        EXPECT_TRUE(bytesOf(request) == expected) << c.name;
        // Each piece is a pointer and a size; a borrowed parameter is one whose pointer is
        // file.Memory() and whose size is the full value.
        const auto pieces = request.Pieces();
        const bool fromFile = std::any_of(pieces.begin(), pieces.end(), [&](const auto& p) {
            return p.first == file.Memory() && p.second == c.size;
        });
        EXPECT_EQ(fromFile, c.borrowed) << c.name;
        msg.FreeStream();
    }
}

// Where a request's leading binary value begins, told from the first bytes of its body; any other
// body, or one that does not hold the value whole, has none.
TEST_F(BinMessage, LeadingBinaryAtFindsOnlyAWholeFirstBinaryParameter) {
    // "ROchat" takes 10 bytes and "sendfile" 12, so the value starts at 28 + 22 + 1 marker byte +
    // 4 length bytes = 55.
    const std::string value(5000, 'v');
    const std::string names = lenPrefixed("ROchat") + lenPrefixed("sendfile");
    const std::string rest = names + '\x01' + lenPrefixed(value) + lenPrefixed("a.bin");
    const std::string sendfile = header(0, 0) + rest;
    const size_t at = header(0, 0).size() + names.size() + 5;
    ASSERT_EQ(sendfile.substr(at, value.size()), value);
    // The length field before the value is overwritten with FF bytes, making it -1 as a signed
    // count.
    std::string negative = header(0, 0) + names + '\x01' + lenPrefixed(value);
    std::memset(negative.data() + at - 4, 0xff, 4);
    // The body's full size is always passed as the second argument, even when only the first bytes
    // (1024 or at - 2) are shown; a result of 0 means no leading binary value was found.
    const size_t all = std::string::npos;
    struct Case {
        const char* name;
        std::string body;
        size_t shown, at;
    } cases[] = {
        {"sendfile", sendfile, all, at},
        {"its first KiB only", sendfile, 1024, at},
        {"an event", header(0, 2) + rest, all, at},
        {"compressed", header(1, 0) + rest, all, 0},
        {"an exception", header(0, 1) + rest, all, 0},
        {"a text first",
         header(0, 0) + lenPrefixed("ROchat") + lenPrefixed("getmessage") + lenPrefixed(value), all, 0},
        {"a nil value", header(0, 0) + names + '\0' + lenPrefixed(value), all, 0},
        {"an empty value", header(0, 0) + names + '\x01' + lenPrefixed("") + lenPrefixed(value), all, 0},
        {"a value longer than the body", sendfile.substr(0, at + value.size() - 1), all, 0},
        {"a negative size", negative, all, 0},
        {"a name over 256 bytes",
         header(0, 0) + lenPrefixed(std::string(257, 'n')) + lenPrefixed("x") + '\x01' + lenPrefixed(value),
         all, 0},
        {"shown too little", sendfile, at - 2, 0},
        {"no binary message", "RO108" + sendfile.substr(5), all, 0},
        {"shorter than a header", "RO107", all, 0},
    };
    // An event (code 2) is searched like a request, while compressed bodies, exceptions, a text
    // first, a nil marker 0, an empty value, a short body, a negative size, a long name, too few
    // shown bytes and a bad or short header all give 0.
    for (const Case& c : cases)
        EXPECT_EQ(LeadingBinaryAt(std::string_view(c.body).substr(0, c.shown), c.body.size()), c.at)
            << c.name;
}

namespace {

// An exception class of the family with a published property, which travels after the text.
class ETestCoded : public EROException {
  public:
    using EROException::EROException;
    // The name under which the class is registered, and which travels on the wire ahead of the
    // text.
    static constexpr const char* ClassName = "ETestCoded";
    const char* className() const override { return ClassName; }
    // Throws a copy typed as ETestCoded, so the client's catch of ETestCoded matches after the
    // read.
    [[noreturn]] void Raise() const override { throw *this; }
    static const TClassInfo ClassInfoData;
    int32_t Code = 0;
    std::string Where;
};
// Listed with Where before Code, yet Code is written first, as the bytes at the WriteException
// check show: the properties go out in the order of their names.
const TPropInfo kCodedProps[] = {{"Where", &TypeInfo_UTF8String, PublishedField<&ETestCoded::Where>},
                                 {"Code", &TypeInfo_Integer, PublishedField<&ETestCoded::Code>}};
constinit const TClassInfo ETestCoded::ClassInfoData =
    MakeClassInfo<ETestCoded>("ETestCoded", &ClassInfo_EROException, kCodedProps, false);

// The signature is all five bytes, the flags' bit 0 alone says compressed, and any signature but
// "RO107" is refused before anything else is read.
TEST_F(BinMessage, HeaderSignatureIsAllFiveBytes) {
    const std::string names = lenPrefixed("I") + lenPrefixed("M");
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"RO107", header(0, 0) + names, true},
        {"RO108", "RO108" + header(0, 0).substr(5) + names, false},
        {"RO10 and a blank", "RO10 " + header(0, 0).substr(5) + names, false},
        {"ro107", "ro107" + header(0, 0).substr(5) + names, false},
        {"XO107", "XO107" + header(0, 0).substr(5) + names, false},
    };
    // A refused signature must raise the "Either incompatible" error, and an accepted one must
    // read with no error.
    for (const Case& c : cases) {
        std::string err = readError(c.bytes);
        EXPECT_EQ(err.rfind("EROInvalidStream: Invalid binary header. Either incompatible", 0) == 0, !c.valid)
            << c.name << ": " << err;
        EXPECT_EQ(err.empty(), c.valid) << c.name;
    }
    // Only the length given counts: five bytes "RO107" with a length of 4 are no message.
    EXPECT_FALSE(msg.IsValidMessage("RO107", 4));
    EXPECT_FALSE(msg.IsValidMessage("RO107", 0));
    // Only the first five bytes are compared, so any longer buffer that starts with "roroc"
    // passes.
    EXPECT_TRUE(msg.IsValidMessage("roroc and more", 14));
}

// OnCompress reports the destination's whole size after writing, with what it held before.
TEST_F(BinMessage, CompressEventReportsTheWholeDestination) {
    // A threshold of 0 forces compression of this 3014-byte body.
    msg.UseCompression = true;
    msg.MinSizeForCompression = 0;
    msg.InitializeRequestMessage(nullptr, "", "I", "M");
    const std::string text(3000, 'z');
    msg.Write("p", &TypeInfo_UTF8String, &text, {});
    int32_t reported = -1, original = -1;
    msg.OnCompress = [&](int32_t o, int32_t c, int32_t) { original = o, reported = c; };
    TMemoryStream out;
    // Six bytes already in the destination must be kept and counted.
    out.WriteBuffer("prefix", 6);
    msg.WriteToStream(out);
    // The original size is the body after the header: 10 name bytes + 4 + 3000.
    EXPECT_EQ(original, 10 + 4 + 3000);
    // The compressed size reported is the destination's total after writing, which includes the
    // six prefix bytes.
    EXPECT_EQ(reported, int32_t(out.Size()));
    EXPECT_LT(out.Size(), 6 + 28 + 100);
    EXPECT_EQ(bytesOf(out).substr(0, 11), "prefixRO107");
}

// Assign copies the binary message's own settings and handlers, and the base's.
TEST_F(BinMessage, AssignCopiesEverySettingAndHandler) {
    // Every setting is given a value different from a fresh message's, so each one can only come
    // from Assign.
    TROBinMessage source;
    source.UseCompression = false;
    source.MinSizeForCompression = 7;
    source.CompressionBufferSize = 1234;
    source.SendExceptionInUnicode = true;
    source.MaxDecompressedSize = 99;
    int compressed = 0, decompressed = 0;
    source.OnCompress = [&](int32_t, int32_t, int32_t) { ++compressed; };
    source.OnDecompress = [&](int32_t, int32_t, int32_t) { ++decompressed; };
    TROBinMessage target;
    target.Assign(&source);
    EXPECT_FALSE(target.UseCompression);
    EXPECT_EQ(target.MinSizeForCompression, 7);
    EXPECT_EQ(target.CompressionBufferSize, 1234);
    EXPECT_TRUE(target.SendExceptionInUnicode);
    EXPECT_EQ(target.MaxDecompressedSize, 99);
    // The copied handlers still call the lambdas set on the source, so the source's counters go
    // up.
    ASSERT_TRUE(target.OnCompress && target.OnDecompress);
    target.OnCompress(0, 0, 0);
    target.OnDecompress(0, 0, 0);
    EXPECT_EQ(compressed, 1);
    EXPECT_EQ(decompressed, 1);
}

// The exception's class name and text are read up to their bounds: 256 and 65,536 bytes pass,
// one more fails naming the count.
TEST_F(BinMessage, ExceptionNameAndTextBounds) {
    msg.AddServerExceptionPrefix = false;
    std::string text;
    // The handler stops the exception from being raised, so the full text can be checked on the
    // success cases.
    msg.OnServerException = [&](EROException& e, bool& raise) {
        text = e.Message;
        raise = false;
    };
    struct Case {
        size_t nameSize, textSize;
        const char* error;
    } cases[] = {
        {256, 1, ""},
        {257, 1, "EROException: Stream read error: Invalid string length \"257\""},
        {1, 65536, ""},
        {1, 65537, "EROException: Stream read error: Invalid string length \"65537\""},
    };
    for (const Case& c : cases) {
        text.clear();
        std::string bytes = header(0, 1) + lenPrefixed(std::string(c.nameSize, 'E')) +
                            lenPrefixed(std::string(c.textSize, 't'));
        EXPECT_EQ(readError(bytes), c.error) << c.nameSize << " " << c.textSize;
        // Only the cases expected to succeed check the length of the text received.
        if (!*c.error) {
            EXPECT_EQ(text.size(), c.textSize);
        }
    }
}

// The body's 16-bit header field is written 0 and read over; only bytes 12-27 are the client ID.
TEST_F(BinMessage, ReservedFieldIsNotExamined) {
    std::string bytes = header(0, 0) + lenPrefixed("I") + lenPrefixed("M");
    // Byte 7 and bytes 10-11 lie in the area the reader skips; 34 12 is 0x1234 in little-endian
    // order.
    bytes[7] = '\x7F', bytes[10] = '\x34', bytes[11] = '\x12';
    EXPECT_EQ(readError(bytes), "");
    EXPECT_EQ(msg.GetClientID(), kClientID);
    EXPECT_EQ(msg.GetInterfaceName(), "I");
}

// A family exception's published properties follow its text, in the order of their names, and
// come back with the class it was registered under.
TEST_F(BinMessage, ExceptionPropertiesTravelAfterTheText) {
    // The class info and the exception class are both registered so that the writer can publish
    // the properties and the client can rebuild the class.
    RegisterClassInfo(&ETestCoded::ClassInfoData);
    RegisterExceptionClass<ETestCoded>();
    ETestCoded e("coded");
    e.Code = 42;
    e.Where = "here";
    TMemoryStream out;
    msg.WriteException(out, e);
    // After the text come Code as the 4-byte little-endian value 2A 00 00 00 (42) and then Where
    // as a length-prefixed string.
    EXPECT_EQ(bytesOf(out), header(0, 1) + lenPrefixed("ETestCoded") + lenPrefixed("coded") +
                                hex("2A 00 00 00") + lenPrefixed("here"));
    TROBinMessage client;
    client.AddServerExceptionPrefix = false;
    TStringStream in(bytesOf(out));
    try {
        client.ReadFromStream(in);
        ADD_FAILURE() << "no exception raised";
    } catch (const ETestCoded& back) {
        EXPECT_EQ(back.Message, "coded");
        EXPECT_EQ(back.Code, 42);
        EXPECT_EQ(back.Where, "here");
    }
    // Unregistered so that later tests see the usual set of exception classes.
    UnregisterExceptionClass<ETestCoded>();
}

// Starting an exception message sets the transport's content type and agent, as a request does.
TEST_F(BinMessage, ExceptionMessageSetsTheHTTPInformation) {
    for (bool exception : {false, true}) {
        // The fake transport records the content type and user agent that a message sets on it.
        FakeHTTPTransport t;
        if (exception)
            msg.InitializeExceptionMessage(&t, "ROtvchat", "ROchat", "getmessage");
        else
            msg.InitializeRequestMessage(&t, "ROtvchat", "ROchat", "getmessage");
        EXPECT_EQ(t.contentType, "application/binary") << exception;
        EXPECT_EQ(t.userAgent, "Remote Call SDK") << exception;
    }
}

} // namespace

// The writer sends names and exception texts whole, whatever their length: the bounds are the
// reader's.
TEST_F(BinMessage, NamesAndTextsAreWrittenWhole) {
    // A 300-byte name and a 70,000-byte text are both over the reader's bounds of 256 and 65,536.
    const std::string name(300, 'n'), text(70000, 't');
    msg.InitializeRequestMessage(nullptr, "", name, "M");
    TMemoryStream out;
    msg.WriteToStream(out);
    EXPECT_EQ(bytesOf(out), header(0, 0) + lenPrefixed(name) + lenPrefixed("M"));
    TMemoryStream exception;
    msg.WriteException(exception, Exception(text));
    EXPECT_EQ(bytesOf(exception), header(0, 1) + lenPrefixed("Exception") + lenPrefixed(text));
    // The reader refuses the message its own writer produced, naming the text's length.
    EXPECT_EQ(readError(bytesOf(exception)),
              "EROException: Stream read error: Invalid string length \"70000\"");
}
