/*
 * Answers one HTTP request. It checks the client's Accept-Encoding, inflates a gzip request body,
 * finds the message dispatcher from the first part of the path, and fills the reply stream and
 * headers. Besides dispatching a message, it can serve the service description under "rodl", a
 * named module's info, an extended dispatcher, a built-in page or a custom response event. Errors
 * become an HTML page with status 200 or 500, as SendExceptionsAs500 chooses. Last, the reply is
 * gzipped when the client accepts gzip, the transport permits it and the reply is large enough;
 * otherwise a client refusing identity gets 406.
 */
#include "uROBaseHTTPServer.h"
#include "Offers.h"

#include "BodyStore.h"
#include "HttpServerCore.h"
#include "RequestMemory.h"
#include "ZLib.h"
#include "uROBinaryMemoryStream.h"
#include "uROClasses.h"

namespace {

const char* const kNoDispatcher =
    "Cannot find message dispatcher. Maybe there is no message component configured for the requested path?";

// Empties the stream before writing, so no bytes of an earlier, longer content remain.
void replaceContent(TStream& aStream, const std::string& aText) {
    aStream.SetSize(0);
    aStream.SetPosition(0);
    aStream.WriteBuffer(aText.data(), static_cast<int64_t>(aText.size()));
}

std::string readAll(TStream& aStream) {
    // Reads the whole stream from position 0 whatever its position, and an empty stream skips the
    // read and gives an empty string.
    std::string bytes(static_cast<size_t>(aStream.Size()), '\0');
    aStream.SetPosition(0);
    if (!bytes.empty())
        aStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

} // namespace

std::string ROHTTPPage(const std::string& aText) {
    return "<font size=\"7\">" + aText + "</font>";
}

void TROBaseHTTPServer::ProcessRequest(IROHTTPTransport* aTransport, TStream& aRequestStream,
                                       std::unique_ptr<TStream>& aResponseStream,
                                       IROHTTPResponse& aResponse) {
    const TROHTTPAcceptEncodingModes modes = ParseAcceptEncoding(aTransport->GetHeaders("Accept-Encoding"));
    // Identity is acceptable when listed or covered by "*".
    const bool identityAllowed = modes.Contains(aemIdentity) || modes.Contains(aemAsterisk);
    auto refuse = [&](const std::string& aText) {
        aResponse.SetCode(406);
        aResponse.SetStatus("Not Acceptable");
        // The reply stream is replaced, so any earlier content is dropped.
        aResponseStream = std::make_unique<TROBinaryMemoryStream>();
        replaceContent(*aResponseStream, ROHTTPPage(aText));
        aResponseStream->SetPosition(0);
    };
    // A client that allows none of identity, "*" or gzip but names another coding gets 406 at
    // once; for example "Accept-Encoding: deflate" is refused here.
    if (!identityAllowed && !modes.Contains(aemGZIP) &&
        (modes.Contains(aemUnknown) || modes.Contains(aemCompress) || modes.Contains(aemDeflate))) {
        aResponse.SetContentType("text/html");
        refuse("Not Acceptable");
        return;
    }
    const bool gzipAccepted = GzipAccepted(modes);
    auto refuseGzip = [&](TROHTTPDispatcher* aDispatcher) {
        aResponse.SetContentType("text/html");
        // The message's class name goes into the page when there is a message, otherwise the plain
        // reason.
        if (aDispatcher && aDispatcher->GetMessage())
            refuse(Format("settings of %s forbids usage of gzip compression",
                          {std::string(aDispatcher->GetMessage()->className())}));
        else
            refuse("Not Acceptable");
    };

    // A gzip body is replaced by what it inflates to.
    std::unique_ptr<TStream> inflated;
    TStream* request = &aRequestStream;
    // From here on `request` points at the inflated body, limited to kMaxMessageBytes, while
    // aRequestStream stays as received.
    if (TextEquals(aTransport->GetHeaders("Content-Encoding"), "gzip")) {
        aRequestStream.SetPosition(0);
        inflated = InflateRequestBody(TStreamBytes(aRequestStream).view(), TZFormat::gzip, kMaxMessageBytes);
        request = inflated.get();
    }

    std::string dispatcherPath, subPath;
    // The part after the dispatcher path chooses between dispatch, the service description and
    // module info below.
    SplitPath(aTransport->GetPathInfo(), dispatcherPath, subPath);

    // The reply can be gzipped only when the transport allows it, which no message of this
    // program does: a request that refuses the identity coding is answered 406 before any
    // message is dispatched, so nothing is done for a sender that is then told it failed.
    auto* transportEx = Offers<IROHTTPTransportEx>(aTransport);
    if (gzipAccepted && !identityAllowed && !(transportEx && transportEx->GetAllowGzipEncoding())) {
        refuseGzip(Dispatchers().FindDispatcherByPath(dispatcherPath));
        return;
    }

    aResponse.SetCode(200);
    aResponse.SetStatus("OK");
    aResponse.SetContentType("text/html");
    aResponse.SetHeader("Accept-Encoding", "gzip, identity");
    AddCrossOriginHeaders(aTransport, aResponse);
    // Every later path writes into this stream, the error pages included.
    aResponseStream = std::make_unique<TROBinaryMemoryStream>();
    TStream& response = *aResponseStream;

    auto errorPage = [&](const std::string& aText) {
        aResponse.SetContentType("text/html");
        // Under SendExceptionsAs500 the detail text stays out of the page; otherwise it follows a
        // line break and the status is 200.
        if (SendExceptionsAs500) {
            aResponse.SetCode(500);
            replaceContent(response, ROHTTPPage("Invalid Path"));
        } else {
            aResponse.SetCode(200);
            replaceContent(response, ROHTTPPage("Invalid Path") + "<br />" + aText);
        }
    };

    TROHTTPDispatcher* dispatcher = nullptr;
    // A service description is served with the dispatcher's path, led by "/".
    auto setDispatcherPath = [&] {
        // Called only in branches where a dispatcher was found. Example: PathInfo "soap" is set as
        // "/soap", and "/soap" stays as it is.
        std::string path = dispatcher->PathInfo;
        if (path.empty() || path[0] != '/')
            path = "/" + path;
        aTransport->SetPathInfo(path);
    };
    try {
        bool handled = false;
        TROResponseOptions options;
        dispatcher = Dispatchers().FindDispatcherByPath(dispatcherPath);
        if (!dispatcher) {
            // Without a dispatcher, the extended dispatcher, a built-in page and the custom event
            // get a turn in that order, and a built-in page counts as handled only if it left code
            // 200.
            handled = ProcessExtendedDispatcher(dispatcherPath, aTransport, aResponse, *request, response);
            if (!handled) {
                if (ServeBuiltInPage(aTransport, aResponse, response, dispatcherPath, subPath))
                    handled = aResponse.GetCode() == 200;
                else if (OnCustomResponseEvent)
                    OnCustomResponseEvent(aTransport, *request, response, aResponse, handled);
            }
            if (!handled)
                errorPage(kNoDispatcher);
        } else if (!dispatcher->Enabled) {
            errorPage(Format("Dispatcher for \"%s\" is disabled.", {dispatcherPath}));
        } else if (!dispatcher->MessageIntf()) {
            errorPage(Format("Message for dispatcher \"%s\" is has not been assigned.", {dispatcherPath}));
        } else if (request->Size() == 0) {
            // An empty body is dispatched only when ServeRodl is set; otherwise the no-dispatcher
            // page is sent.
            handled = ServeRodl;
            if (handled) {
                handled = DispatchMessage(*dispatcher, aTransport, *request, response, options);
                if (handled && !aTransport->GetContentType().empty())
                    aResponse.SetContentType(aTransport->GetContentType());
            } else {
                errorPage(kNoDispatcher);
            }
        } else if (subPath.empty()) {
            handled = DispatchMessage(*dispatcher, aTransport, *request, response, options);
            // The content type comes from the transport even when dispatch was not handled, unlike
            // the other dispatch branches.
            aResponse.SetContentType(aTransport->GetContentType());
        } else if (TextEquals(subPath, "rodl") && ServeRodl) {
            setDispatcherPath();
            std::string format;
            GetServiceDescription(response, format);
        } else if (auto* named = Offers<IRONamedModuleInfo>(dispatcher->GetMessage());
                   named && ServeRodl && TextEquals(named->GetModuleInfoName(), subPath)) {
            setDispatcherPath();
            std::string format;
            named->GetModuleInfo(response, aTransport, format);
            aResponse.SetContentType(format);
            handled = true;
        } else {
            handled = DispatchMessage(*dispatcher, aTransport, *request, response, options);
            if (handled)
                aResponse.SetContentType(aTransport->GetContentType());
        }
        // A request no branch handled becomes 500 only under SendExceptionsAs500; otherwise the
        // status set before stands.
        if (!handled && SendExceptionsAs500) {
            aResponse.SetCode(500);
            aResponse.SetStatus("Internal Server Error");
        }
    } catch (const std::exception& e) {
        // The reason stays as it was.
        errorPage(ExceptionMessage(e));
    }

    // Rewound so that a reply that is not gzipped is read from its start.
    response.SetPosition(0);
    // Example: with MinSizeForGzipEncoding 4096 and a transport that permits gzip, a 10000-byte
    // reply to a client sending "gzip" is compressed, and a 100-byte one is sent as is.
    if (gzipAccepted && transportEx && transportEx->GetAllowGzipEncoding() &&
        response.Size() >= MinSizeForGzipEncoding) {
        std::string packed = ZCompressBytes(readAll(response), TZFormat::gzip);
        replaceContent(response, packed);
        response.SetPosition(0);
        aResponse.SetHeader("Content-Encoding", "gzip");
    } else if (gzipAccepted && !identityAllowed) {
        refuseGzip(dispatcher);
    }
}
