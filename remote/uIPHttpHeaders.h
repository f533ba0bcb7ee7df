// The reply header set of one HTTP request: status code, version, reason and ordered headers.
#pragma once

#include "uROServerIntf.h"

#include <string>
#include <utility>
#include <vector>

// Plain objects owned by whoever makes them; interface references count nothing.
class TIPInterfacedObject {
  public:
    virtual ~TIPInterfacedObject() = default;
};

class TIPHTTPResponseHeaders : public TIPInterfacedObject, public IROHTTPResponse {
  public:
    using THeaderList = std::vector<std::pair<std::string, std::string>>;

    TIPHTTPResponseHeaders() { Reset(); }

    // 200, "HTTP/1.1", "OK", no headers.
    void Reset();
    void Assign(const TIPHTTPResponseHeaders& aSource);
    // The headers in order; names are looked up ignoring ASCII case.
    const THeaderList& GetHeaderList() const { return headers_; }
    // The reply head: status line, "name: value" lines (both trimmed), an empty line.
    std::string ToString() const;

    void SetHeader(const std::string& aName, const std::string& aValue) override;
    std::string GetHeader(const std::string& aName) override;
    int32_t GetCode() override { return code_; }
    void SetCode(int32_t aCode) override { code_ = aCode; }
    std::string GetStatus() override { return reason_; }
    void SetStatus(const std::string& aStatus) override { reason_ = aStatus; }
    std::string GetContentType() override { return GetHeader("Content-Type"); }
    void SetContentType(const std::string& aValue) override { SetHeader("Content-Type", aValue); }

    const std::string& Version() const { return version_; }

  private:
    THeaderList headers_;
    int32_t code_ = 200;
    std::string version_ = "HTTP/1.1";
    std::string reason_ = "OK";
};
