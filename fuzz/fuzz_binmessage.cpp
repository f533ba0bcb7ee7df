// Arbitrary bytes as a received binary message: both read forms and the server's in-place read,
// then the parameters a chat request carries, and where a server would keep a leading binary.
// Any failure must be an exception, never a crash or a leak.
#include "uROBinMessage.h"
#include "uROSerializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct Setup {
    Setup() { InitROExceptions(); }
};

void readParameters(TROBinMessage& m) {
    std::u16string wide;
    std::string utf8;
    int32_t i = 0;
    Variant v;
    std::unique_ptr<TROBinaryMemoryStream> bin;
    m.Read("cip", &TypeInfo_UTF8String, &utf8, {});
    m.Read("cmsg", &TypeInfo_WideString, &wide, {});
    m.Read("n", &TypeInfo_Integer, &i, {});
    m.Read("v", &TypeInfo_Variant, &v, {});
    m.Read("b", &TypeInfo_TROBinaryMemoryStream, &bin, {});
    // A binary read in place must copy itself before it changes.
    if (bin && bin->Size() > 0) {
        bin->SetPosition(0);
        bin->WriteBuffer("x", 1);
    }
}

enum class Form { copy, takeOver, inPlace };

void readAs(const uint8_t* data, size_t size, Form form) {
    TROBinMessage m;
    m.UseCompression = false;
    // Keeps a compressed bomb within the fuzzer's memory; the cap works the same at any size.
    m.MaxDecompressedSize = 64u << 20;
    try {
        if (form == Form::takeOver) {
            auto s = std::make_unique<TMemoryStream>();
            if (size)
                s->WriteBuffer(data, static_cast<int64_t>(size));
            m.ReadFromStream(std::move(s));
        } else if (form == Form::inPlace) {
            m.ReadFromStream(std::make_unique<TLendingMemoryStream>(data, static_cast<int64_t>(size)));
        } else {
            TConstMemoryStream s(data, static_cast<int64_t>(size));
            m.ReadFromStream(s);
        }
        if (m.GetMessageType() == mtRequest)
            readParameters(m);
        // A reply written from what was read must not fail on the way out.
        TMemoryStream out;
        m.InitializeResponseMessage(nullptr, "", m.GetInterfaceName(), m.GetMessageName() + "Response");
        m.WriteToStream(out);
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    readAs(data, size, Form::copy);
    readAs(data, size, Form::takeOver);
    readAs(data, size, Form::inPlace);
    // Where a server would begin the body's file: never past the bytes it was shown.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (size_t shown : {size, std::min<size_t>(size, 1024)})
        if (LeadingBinaryAt(body.substr(0, shown), size) > shown)
            __builtin_trap();
    return 0;
}
