#include "SerializerTestUtil.h"
#include "uROStreamSerializer.h"

#include <gtest/gtest.h>

namespace {

struct Writer {
    TROBinaryMemoryStream body;
    TROStreamSerializer ser{&body};
    std::string Bytes() { return Contents(body); }
};

struct Reader {
    explicit Reader(const std::string& bytes) : body(bytes) {}
    TROBinaryMemoryStream body;
    TROStreamSerializer ser{&body};
};

}  // namespace

TEST(StreamSerializer, ChatParameterEncodings) {
    Writer w;
    std::string hi = "hi";
    std::u16string ten = u"10";
    w.ser.Write("a", &TypeInfo_UTF8String, &hi);
    w.ser.Write("b", &TypeInfo_WideString, &ten);
    EXPECT_EQ(ToHex(w.Bytes()), "02 00 00 00 68 69 02 00 00 00 31 00 30 00");

    Reader r(w.Bytes());
    std::string a;
    std::u16string b;
    r.ser.Read("a", &TypeInfo_UTF8String, &a);
    r.ser.Read("b", &TypeInfo_WideString, &b);
    EXPECT_EQ(a, "hi");
    EXPECT_EQ(b, u"10");
}
