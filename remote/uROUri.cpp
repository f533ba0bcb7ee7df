/*
 * Splits a URI text into protocol, host, port and path, and composes it back. Each setter marks
 * the object modified and calls OnChange; beginUpdate and endUpdate hold that call back until the
 * outermost update ends. Compose rebuilds the text only after such a change and otherwise returns
 * the stored text.
 */
#include "uROUri.h"

#include "ScopeExit.h"
#include "uROExceptions.h"

namespace {

int32_t defaultPort(const std::string& scheme) {
    // Schemes are compared case-sensitively; unknown schemes give 0.
    if (scheme == "http" || scheme == "superhttp")
        return 80;
    if (scheme == "https" || scheme == "superhttps")
        return 443;
    return 0;
}

// Decimal digits only, 0..65535 (leading zeros allowed).
bool parsePort(std::string_view text, int32_t& port) {
    if (text.empty())
        return false;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Checked after each digit, so the value never exceeds 65535: "65536" fails and "065535"
        // passes. On failure, port is left untouched.
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    port = value;
    return true;
}

} // namespace

TROUri::TROUri(std::string_view aUri) {
    if (!aUri.empty())
        Parse(aUri);
}

void TROUri::changed() {
    if (updating_ == 0 && OnChange)
        OnChange(*this);
}

void TROUri::endUpdate() {
    // Only the outermost end notifies, once for the whole batch.
    if (--updating_ == 0)
        changed();
}

void TROUri::Clear() {
    protocol_.clear();
    host_.clear();
    path_ = "/";
    port_ = 0;
    modified_ = false;
    changed();
}

void TROUri::Assign(const TROUri* aSource) {
    if (!aSource) {
        Clear();
        return;
    }
    if (aSource == this)
        return;
    // Equal, unmodified texts copy nothing and notify no one.
    if (aSource->uri_ == uri_ && aSource->modified_ == modified_ && !modified_)
        return;
    protocol_ = aSource->protocol_;
    host_ = aSource->host_;
    path_ = aSource->path_;
    port_ = aSource->port_;
    uri_ = aSource->uri_;
    modified_ = aSource->modified_;
    changed();
}

void TROUri::Parse(std::string_view aUri) {
    // Parsing the current text again changes nothing and raises no OnChange.
    if (aUri == uri_)
        return;
    beginUpdate();
    // The owner is told once, also when parsing fails.
    ScopeExit guard{[this] { endUpdate(); }};

    Clear();
    // An empty text leaves the object cleared, its text empty.
    uri_ = std::string(aUri);
    if (aUri.empty())
        return;

    std::string_view rest = aUri;
    size_t p = rest.find("://");
    if (p != std::string_view::npos) {
        protocol_ = std::string(rest.substr(0, p));
        rest.remove_prefix(p + 3);
    }

    // A bracketed host keeps its brackets, e.g. "[::1]".
    size_t open = rest.find('[');
    if (open != std::string_view::npos) {
        size_t close = rest.find(']', open);
        if (close == std::string_view::npos)
            throw EROIncorrectUri();
        host_ = std::string(rest.substr(open, close - open + 1));
        rest.remove_prefix(close + 1);
    } else if ((p = rest.find(':')) != std::string_view::npos ||
               (p = rest.find('/')) != std::string_view::npos) {
        host_ = std::string(rest.substr(0, p));
        rest.remove_prefix(p);
    } else {
        // When no ':' or '/' follows the scheme, the rest is the host, and the port stays 0 with
        // path "/".
        host_ = std::string(rest);
        return;
    }

    if (rest.empty() || rest.front() != ':') {
        // Without an explicit port, the scheme's default applies, e.g. 80 for http.
        port_ = defaultPort(protocol_);
    } else {
        rest.remove_prefix(1);
        size_t slash = rest.find('/');
        std::string_view digits = rest.substr(0, slash);
        // A bad port throws; the scope guard still ends the update and notifies.
        if (!parsePort(digits, port_))
            throw EROIncorrectUri("Port number is invalid in URI");
        if (slash == std::string_view::npos)
            return;
        rest.remove_prefix(slash);
    }

    if (rest.size() >= 2 && rest.front() == '/') {
        rest.remove_prefix(1);
        if (rest.size() >= 2 && rest.back() == '/')
            rest.remove_suffix(1);
        path_ = std::string(rest);
    } else if (!rest.empty()) {
        path_ = std::string(rest);
    }
}

std::string TROUri::Compose() {
    if (!modified_)
        return uri_;
    std::string result;
    // Without a host, the composed text is empty.
    if (!host_.empty()) {
        result = protocol_.empty() ? host_ : protocol_ + "://" + host_;
        // Scheme and host are lower-cased; the path keeps its case.
        for (char& c : result)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (port_ > 0 && port_ != defaultPort(protocol_))
            result += ":" + std::to_string(port_);
        if (!path_.empty())
            result += path_.front() == '/' ? path_ : "/" + path_;
    }
    uri_ = result;
    modified_ = false;
    return result;
}

void TROUri::SetProtocol(const std::string& aValue) {
    // An equal value neither marks the object modified nor notifies.
    if (aValue == protocol_)
        return;
    protocol_ = aValue;
    modified_ = true;
    changed();
}

void TROUri::SetHost(const std::string& aValue) {
    if (aValue == host_)
        return;
    host_ = aValue;
    modified_ = true;
    changed();
}

void TROUri::SetPath(const std::string& aValue) {
    if (aValue == path_)
        return;
    path_ = aValue;
    modified_ = true;
    changed();
}

void TROUri::SetPort(int32_t aValue) {
    if (aValue == port_)
        return;
    port_ = aValue;
    modified_ = true;
    changed();
}

void TROUri::CheckHost() const {
    if (host_.empty())
        throw EROException("Host must be set.");
}

std::vector<std::string> TROUri::PathSegments() const {
    std::vector<std::string> segments;
    size_t start = 0;
    while (true) {
        // Empty segments are kept: "a/b" gives a and b, "/" gives two empty segments, and an empty
        // path gives one.
        size_t slash = path_.find('/', start);
        segments.push_back(path_.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}
