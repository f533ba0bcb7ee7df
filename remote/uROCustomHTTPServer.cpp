/*
 * Routes HTTP requests for the remote server. SplitPath cuts a URL path into a dispatcher path and
 * a sub-path. ServeBuiltInPage answers the fixed paths from stored documents, and
 * ProcessExtendedDispatcher hands other paths to registered dispatchers, newest first. The server
 * forwards registrations to its TROExtendedHTTPDispatcherList, which clears each dispatcher's
 * server link when it is destroyed. The stored documents are built once, on first use, and
 * returned by reference.
 */
#include "uROCustomHTTPServer.h"
#include "Offers.h"

#include "uROClasses.h"

#include <algorithm>

// ---- Extended dispatchers ----------------------------------------------------------------

TROExtendedHTTPDispatcherList::~TROExtendedHTTPDispatcherList() {
    // Each dispatcher is taken off the list before ClearServer runs, so an UnregisterDispatcher
    // call made from inside it finds nothing to erase, and the loop still ends.
    while (!items_.empty()) {
        IROHTTPDispatcher* d = items_.back();
        items_.pop_back();
        d->ClearServer();
    }
}

void TROExtendedHTTPDispatcherList::RegisterDispatcher(IROHTTPDispatcher* aDispatcher) {
    // Null is ignored. The same dispatcher can be added twice, and UnregisterDispatcher then
    // removes only the first copy.
    if (aDispatcher)
        items_.push_back(aDispatcher);
}

void TROExtendedHTTPDispatcherList::UnregisterDispatcher(IROHTTPDispatcher* aDispatcher) {
    auto it = std::find(items_.begin(), items_.end(), aDispatcher);
    if (it != items_.end())
        items_.erase(it);
}

// ---- Server ------------------------------------------------------------------------------

TROCustomHTTPServer::TROCustomHTTPServer(TROComponent* aOwner)
    : TROServer(aOwner, std::make_unique<TROHTTPMessageDispatchers>(*this)) {}

void TROCustomHTTPServer::SplitPath(const std::string& aPath, std::string& oDispatcherPath,
                                    std::string& oSubPath) {
    // For example, "/bin/foo?x=1" becomes "bin/foo", giving "/bin" and "foo". "a/b/c" gives "/a"
    // and "b/c". An empty path or "/" gives "/" and an empty sub-path.
    std::string path = aPath.substr(0, aPath.find('?'));
    if (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    auto slash = path.find('/');
    if (slash == std::string::npos) {
        oDispatcherPath = "/" + path;
        oSubPath.clear();
    } else {
        oSubPath = path.substr(slash + 1);
        oDispatcherPath = "/" + path.substr(0, slash);
    }
}

void TROCustomHTTPServer::AddCrossOriginHeaders(IROHTTPTransport* aTransport, IROHTTPResponse& aResponse) {
    // The method and header allowances are added only to an OPTIONS request whose transport offers
    // IROHTTPRequest. The origin header is separate and goes on any response when
    // SendCrossOriginHeader is set.
    if (auto* request = Offers<IROHTTPRequest>(aTransport))
        if (TextEquals(request->GetMethod(), "OPTIONS")) {
            aResponse.SetHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            aResponse.SetHeader("Access-Control-Allow-Headers", "Content-Type");
        }
    if (SendCrossOriginHeader) {
        // The handler may replace the default "*" before the header is set.
        std::string origin = "*";
        if (OnSendCrossOriginHeader)
            OnSendCrossOriginHeader(origin);
        aResponse.SetHeader("Access-Control-Allow-Origin", origin);
    }
}

void TROCustomHTTPServer::GetServiceDescription(TStream&, std::string&) {
    throw EResNotFound(Format("Resource \"%s\" not found", {std::string("RODLFILE")}));
}

namespace {

void writeText(TStream& aStream, const std::string& aText) {
    aStream.WriteBuffer(aText.data(), static_cast<int64_t>(aText.size()));
}

} // namespace

bool TROCustomHTTPServer::ServeBuiltInPage(IROHTTPTransport* aTransport, IROHTTPResponse& aResponse,
                                           TStream& aResponseStream, const std::string& aDispatcherPath,
                                           const std::string& aSubPath) {
    // Code 200 is set first, so every page answered here succeeds unless the /doc branch sets 500.
    // The code stays set even when false is returned.
    aResponse.SetCode(200);
    std::string path = aDispatcherPath;
    // Only the dispatcher path is lowered, and only A-Z. So "/DOC" matches "/doc", but a sub-path
    // of "CSS" does not equal "css" and gets code 500.
    for (auto& c : path)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    std::string format;
    // GetServiceDescription always throws EResNotFound. So "/" with ServeInfoPage, "/doc" with an
    // empty sub-path and "/rodl" with ServeRodl end in that exception, not a page.
    if (path == "/" && ServeInfoPage) {
        // The information page is built from the service description.
        GetServiceDescription(aResponseStream, format);
    }
    if (path == "/doc" && ServeInfoPage) {
        if (aSubPath == "css") {
            writeText(aResponseStream, StoredDocStyleSheet());
            aResponse.SetContentType("text/css");
        } else if (aSubPath == "xslt") {
            writeText(aResponseStream, StoredDocTransformation());
            aResponse.SetContentType("text/xml");
        } else if (aSubPath.empty()) {
            GetServiceDescription(aResponseStream, format);
        } else {
            aResponse.SetCode(500);
        }
        return true;
    }
    if (path == "/favicon.ico" && ServeInfoPage) {
        writeText(aResponseStream, StoredFavIcon());
        aResponse.SetContentType("image/x-icon");
        return true;
    }
    if (path == "/rodl" && ServeRodl && aSubPath.empty())
        GetServiceDescription(aResponseStream, format);
    if (path == "/clientaccesspolicy.xml") {
        std::string policy;
        // With captAllowNone, or with captCustom and either no handler or an empty result, nothing
        // is written. True is still returned with code 200.
        switch (SendClientAccessPolicyXml) {
        case captAllowNone:
            break;
        case captAllowAll:
            policy = ClientAccessPolicyAllowAll;
            break;
        case captCustom:
            if (OnGetCustomClientAccessPolicy)
                OnGetCustomClientAccessPolicy(this, policy);
            break;
        }
        if (!policy.empty()) {
            writeText(aResponseStream, policy);
            aResponse.SetContentType("text/xml");
        }
        return true;
    }
    return false;
}

bool TROCustomHTTPServer::ProcessExtendedDispatcher(const std::string& aDispatcherPath,
                                                    IROHTTPTransport* aTransport, IROHTTPResponse& aResponse,
                                                    TStream& aRequestStream, TStream& aResponseStream) {
    // If the transport offers no IROHTTPRequest, no dispatcher is tried.
    auto* request = Offers<IROHTTPRequest>(aTransport);
    if (!request)
        return false;
    const auto& items = extended_.Items();
    // The loop walks from the end of the list, so the most recently registered dispatcher that
    // accepts the path handles it and older ones are not asked.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!(*it)->CanHandlePath(aDispatcherPath))
            continue;
        if (OnReadFromStream) {
            // The request stream is rewound before the hook so it sees the whole body, and again
            // after it so the dispatcher reads from the start.
            aRequestStream.SetPosition(0);
            OnReadFromStream(aRequestStream);
            aRequestStream.SetPosition(0);
        }
        (*it)->Process(*request, aResponse, aRequestStream, aResponseStream);
        if (OnWriteToStream) {
            aResponseStream.SetPosition(0);
            OnWriteToStream(aResponseStream);
        }
        // The response is rewound whether or not a write hook ran, so the caller reads it from the
        // start.
        aResponseStream.SetPosition(0);
        return true;
    }
    return false;
}

// ---- Stored documents --------------------------------------------------------------------

const std::string& StoredDocStyleSheet() {
    static const std::string css =
        "body { font-family: sans-serif; font-size: 10pt; margin: 1em; }\n"
        "h1 { font-size: 14pt; }\n"
        "h2 { font-size: 12pt; border-bottom: 1px solid #8080a0; }\n"
        "table { border-collapse: collapse; }\n"
        "td, th { border: 1px solid #c0c0d0; padding: 2px 6px; text-align: left; }\n"
        ".type { color: #004080; }\n";
    return css;
}

const std::string& StoredDocTransformation() {
    static const std::string xslt =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "<xsl:output method=\"html\" encoding=\"utf-8\"/>\n"
        "<xsl:template match=\"/\">\n"
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"css\"/></head>\n"
        "<body><h1><xsl:value-of select=\"//Library/@Name\"/></h1>\n"
        "<xsl:for-each select=\"//Service\"><h2><xsl:value-of select=\"@Name\"/></h2></xsl:for-each>\n"
        "</body></html>\n"
        "</xsl:template>\n"
        "</xsl:stylesheet>\n";
    return xslt;
}

// A 16x16 icon of 32-bit pixels: a blue square with a light border.
const std::string& StoredFavIcon() {
    // The icon is built once, on the first call. u16 appends little-endian, so u16(0x1234) adds
    // 0x34 then 0x12, and u32 writes its low half first.
    static const std::string ico = [] {
        std::string s;
        auto u16 = [&](uint16_t v) {
            s += char(v & 0xFF);
            s += char(v >> 8);
        };
        auto u32 = [&](uint32_t v) {
            u16(uint16_t(v & 0xFFFF));
            u16(uint16_t(v >> 16));
        };
        // Worked sizes: pixels is 16*16*4 = 1024 bytes and mask is 16*4 = 64, so image is 40 +
        // 1024 + 64 = 1128 bytes, counting the 40-byte bitmap header.
        const uint32_t pixels = 16 * 16 * 4, mask = 16 * 4, image = 40 + pixels + mask;
        u16(0);
        u16(1);
        u16(1); // icon directory, one image
        s += char(16);
        s += char(16);
        s += char(0);
        s += char(0);
        u16(1);
        u16(32);
        u32(image);
        // The image starts after the 6-byte directory header (three u16) and its single 16-byte
        // entry (four chars, two u16, two u32), which gives 22.
        u32(6 + 16); // planes, bits, size, offset
        u32(40);
        u32(16);
        u32(32);
        u16(1);
        u16(32); // bitmap header, height doubled for the mask
        u32(0);
        u32(pixels + mask);
        u32(0);
        u32(0);
        u32(0);
        u32(0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // A pixel is on the edge when x or y is 0 or 15, which makes a one-pixel border.
                bool edge = x == 0 || y == 0 || x == 15 || y == 15;
                u32(edge ? 0xFFCFE0F1u : 0xFF2060B0u); // BGRA in memory order
            }
        // The 64 mask bytes are all zero and follow the 1024 pixel bytes.
        s.append(mask, '\0');
        return s;
    }();
    return ico;
}
