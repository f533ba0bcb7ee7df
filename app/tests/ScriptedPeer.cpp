/*
 * Answers each request to the scripted peer. serve parses the HTTP body as a binary message, reads
 * the operation's parameters into one "|"-joined line, notes the call under the mutex, then
 * replies as the operation's script says: after an optional delay, with a body that is no message,
 * with an exception and code 500, or with a response carrying Result.
 */
#include "ScriptedPeer.h"

#include "TypInfo.h"
#include "Unicode.h"
#include "uROBinMessage.h"
#include "uROBinaryMemoryStream.h"
#include "uROExceptions.h"
#include "uROSerializer.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Parameters must be read with the types the sender wrote: msg, cname and filename as UTF-8
// strings, cip and cmid as wide strings turned into UTF-8. An unknown operation gives an empty
// string, so serve notes its call but no received line.
std::string arguments(TROBinMessage& msg, const std::string& op) {
    auto utf8 = [&](const char* name) {
        std::string v;
        msg.Read(name, &TypeInfo_UTF8String, &v, {});
        return v;
    };
    auto wide = [&](const char* name) {
        std::u16string v;
        msg.Read(name, &TypeInfo_WideString, &v, {});
        return UTF8Encode(v);
    };
    // Read one by one: the parameters come in wire order.
    if (op == "getmessage") {
        const std::string text = utf8("msg"), name = utf8("cname"), cip = wide("cip"), cmid = wide("cmid");
        return text + "|" + name + "|" + cip + "|" + cmid;
    }
    if (op == "getanswer") {
        const std::string name = utf8("cname"), cip = wide("cip"), cmid = wide("cmid");
        return name + "|" + cip + "|" + cmid;
    }
    // Here cmid is read as an ANSI string, unlike in the other operations; a missing stream is
    // shown as "(nil)".
    if (op == "sendimage") {
        std::u16string to;
        msg.Read("Ipstr", &TypeInfo_WideString, &to, {});
        std::unique_ptr<TROBinaryMemoryStream> img;
        msg.Read("img", &TypeInfo_TROBinaryMemoryStream, &img, {});
        std::string name = utf8("cname");
        std::string cmid;
        const std::string cip = wide("cip");
        msg.Read("cmid", &TypeInfo_AnsiString, &cmid, {});
        // The picture's raw bytes go into the line as they came.
        return UTF8Encode(to) + "|" + (img ? img->AsString() : "(nil)") + "|" + name + "|" + cip + "|" + cmid;
    }
    if (op == "sendfile") {
        std::unique_ptr<TROBinaryMemoryStream> file;
        msg.Read("afile", &TypeInfo_TROBinaryMemoryStream, &file, {});
        const std::string contents = file ? file->AsString() : "(nil)";
        const std::string filename = utf8("filename"), name = utf8("cname"), cip = wide("cip"),
                          cmid = wide("cmid");
        return filename + "|" + contents + "|" + name + "|" + cip + "|" + cmid;
    }
    return {};
}

} // namespace

void ScriptedPeer::serve(const HttpServerRequest& rq, HttpServerReply& rp) {
    TROBinMessage msg;
    TConstMemoryStream body(rq.body.data(), int64_t(rq.body.size()));
    msg.ReadFromStream(body);
    const std::string op = msg.GetMessageName();
    const std::string args = arguments(msg, op);
    // A default Script means no delay, an empty Result, no exception and a real message, so an
    // unscripted operation gets a normal response.
    Script s;
    {
        // The script is copied under the lock, so the test thread may call script() meanwhile;
        // onCall and the delay run after the lock is released, so calls() and received() are not
        // held up.
        std::lock_guard l(m_);
        calls_.push_back(op);
        if (!args.empty())
            received_.push_back(op + "|" + args);
        if (scripts_.count(op))
            s = scripts_[op];
    }
    if (onCall)
        onCall(op);
    if (s.delayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
    rp.headers.push_back({"Content-Type", "application/binary"});
    // A 200 reply whose body cannot be parsed as a message.
    if (s.garbage) {
        rp.body = "this is no message";
        return;
    }
    TMemoryStream out;
    if (!s.exception.empty()) {
        rp.code = 500;
        rp.reason = "Internal Server Error";
        msg.WriteException(out, EROException(s.exception));
    } else {
        msg.InitializeResponseMessage(nullptr, "ROtvchat", "ROchat", op + "Response");
        // The type of Result depends on the operation: a wide string for getmessage and sendimage,
        // UTF-8 for sendfile, and ANSI for any other.
        if (op == "getmessage" || op == "sendimage") {
            const std::u16string r = UTF8Decode(s.result);
            msg.Write("Result", &TypeInfo_WideString, &r, {});
        } else {
            const std::string r = s.result;
            msg.Write("Result", op == "sendfile" ? &TypeInfo_UTF8String : &TypeInfo_AnsiString, &r, {});
        }
        msg.Finalize();
        msg.WriteToStream(out);
    }
    rp.body.assign(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
}
