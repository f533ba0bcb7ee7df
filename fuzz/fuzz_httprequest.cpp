// Arbitrary requests through the server's request processing, without sockets: the first byte
// picks the method and the codings, the bytes up to the first line feed are the path, the rest
// is the body. The service "TestService" answers Echo and Fail.
#include "../remote/tests/ServerTestSupport.h"
#include "HttpServerCore.h"
#include "ZLib.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Setup {
    Setup() {
        InitROExceptions();
        InitROBinMessage();
        message.Name = "ROMessage1";
        server.Dispatchers().Add().SetMessage(&message);
    }
    servertest::RegisteredTestService service;
    TROBinMessage message;
    TROIndyHTTPServer server;
};

const char* const kMethods[] = {"POST", "GET", "OPTIONS", "HEAD", "PUT"};
const char* const kAcceptEncodings[] = {"",
                                        "identity",
                                        "gzip",
                                        "gzip, identity;q=0",
                                        "deflate",
                                        "*;q=0",
                                        "identity;q=0, compress",
                                        "gzip;q=0.5, ,"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup;
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    auto nl = rest.find('\n');
    HttpServerRequest req;
    req.method = kMethods[(flags & 7) % 5];
    req.path = nl == std::string::npos ? "/bin" : rest.substr(0, nl);
    req.body = nl == std::string::npos ? rest : rest.substr(nl + 1);
    if (auto q = req.path.find('?'); q != std::string::npos) {
        req.query = req.path.substr(q + 1);
        req.path.resize(q);
    }
    req.target = req.path;
    req.peerAddress = "127.0.0.1";
    req.headers.emplace_back("Accept-Encoding", kAcceptEncodings[(flags >> 3) & 7]);
    if (flags & 0x40) {
        // A valid gzip body reaches the message; a raw one tests the corrupt-gzip path.
        if (flags & 0x80)
            req.body = ZCompressBytes(req.body, TZFormat::gzip);
        req.headers.emplace_back("Content-Encoding", "gzip");
    }
    HttpServerReply reply;
    setup->server.HandleRequest(req, reply);
    if (reply.code < 100 || reply.code > 599)
        std::abort();
    return 0;
}
