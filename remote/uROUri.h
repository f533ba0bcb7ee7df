// An address of the remote call layer split into scheme, host, port and path, beside the text
// it came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TROUri {
  public:
    using TChangeEvent = std::function<void(TROUri&)>;

    TROUri() = default;
    // Parses the text when it is not empty.
    explicit TROUri(std::string_view aUri);

    // Scheme and host empty, path "/", port 0, not modified; then the change notification.
    void Clear();
    // Copies the six data fields (one notification) unless both texts and flags already agree;
    // a null source clears.
    void Assign(const TROUri* aSource);
    // Done only when the text differs from Uri. Raises EROIncorrectUri for a bracket without its
    // closing one or a port that is not a decimal 0..65535; the parts found so far stay.
    void Parse(std::string_view aUri);
    // The text: the parsed one until a part is set, then composed from the parts.
    std::string Compose();

    const std::string& Protocol() const { return protocol_; }
    const std::string& Host() const { return host_; }
    const std::string& Path() const { return path_; }
    int32_t Port() const { return port_; }
    const std::string& Uri() const { return uri_; }
    bool Modified() const { return modified_; }

    void SetProtocol(const std::string& aValue);
    void SetHost(const std::string& aValue);
    void SetPath(const std::string& aValue);
    void SetPort(int32_t aValue);

    // EROException "Host must be set." for an empty host.
    void CheckHost() const;
    std::vector<std::string> PathSegments() const;
    bool Equals(TROUri& aOther) { return Compose() == aOther.Compose(); }

    // Called after each change unless an update is in progress.
    TChangeEvent OnChange;

  private:
    void changed();
    void beginUpdate() { ++updating_; }
    void endUpdate();

    std::string protocol_;
    std::string host_;
    std::string path_;
    int32_t port_ = 0;
    std::string uri_;
    bool modified_ = false;
    int updating_ = 0;
};
