/*
 * Picks an HTTP dispatcher by request path. Each dispatcher holds a PathInfo, which SetMessage
 * fills from the message's class name when it is left empty. CanHandleMessage compares that
 * PathInfo with the transport's path after both pass through the same normalisation. The
 * collection can also look a dispatcher up directly by path, but that lookup compares text without
 * the normalisation.
 */
#include "uROHTTPDispatch.h"

#include "uROClasses.h"

namespace {

// "/" in front, backslashes as "/", one trailing "/" off, ASCII lower case.
std::string normalised(std::string path) {
    // Traced example: "Bin\" gains a leading "/", its backslash turns into "/" and its letters go
    // to lower case, giving "/bin/", and the trailing "/" is then removed, giving "/bin". An empty
    // string stays empty.
    if (!path.empty() && path[0] != '/')
        path = "/" + path;
    for (auto& c : path) {
        if (c == '\\')
            c = '/';
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

void TROHTTPDispatcher::SetMessage(TROComponent* aMessage) {
    TROMessageDispatcher::SetMessage(aMessage);
    // A name is derived only when PathInfo is empty, so a path set beforehand survives. Only the
    // first "Message" is erased, then the first "TRO", in that order.
    if (PathInfo.empty() && aMessage) {
        std::string name = aMessage->className();
        if (auto p = name.find("Message"); p != std::string::npos)
            name.erase(p, 7);
        if (auto p = name.find("TRO"); p != std::string::npos)
            name.erase(p, 3);
        PathInfo = name;
    }
}

bool TROHTTPDispatcher::CanHandleMessage(IROTransport* aTransport, TStream&) {
    if (!Enabled)
        return false;
    auto* http = dynamic_cast<IROHTTPTransport*>(aTransport);
    if (!http)
        return false;
    // Because both sides are normalised, "bin", "/BIN" and "/bin/" all match a PathInfo of "Bin".
    return normalised(PathInfo) == normalised(http->GetPathInfo());
}

TROHTTPDispatcher* TROHTTPMessageDispatchers::FindDispatcherByPath(std::string_view aDispatcherPath) {
    for (int i = Count() - 1; i >= 0; --i) {
        auto* d = dynamic_cast<TROHTTPDispatcher*>(&Items(i));
        // Every item must be an HTTP dispatcher; an item of any other kind throws instead of being
        // skipped.
        if (!d)
            throw EInvalidCast();
        if (TextEquals(d->PathInfo, aDispatcherPath))
            return d;
        if (!d->PathInfo.empty() && d->PathInfo[0] != '/' && TextEquals("/" + d->PathInfo, aDispatcherPath))
            return d;
    }
    return nullptr;
}
