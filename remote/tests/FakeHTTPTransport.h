// A transport that records what a message sets on it.
#pragma once

#include "uROClientIntf.h"

#include <string>

// Keeps only the content type and the user agent: each of their setters stores into the public
// field its getter returns, so a test can read afterwards what a message set on it. Every other
// setter drops its argument, every other getter returns an empty string, and GetTransportObject
// returns the fake itself.
struct FakeHTTPTransport : IROHTTPTransport {
    std::string contentType, userAgent;
    void* GetTransportObject() override { return this; }
    std::string GetClientAddress() override { return {}; }
    void SetHeaders(const std::string&, const std::string&) override {}
    std::string GetHeaders(const std::string&) override { return {}; }
    std::string GetContentType() override { return contentType; }
    void SetContentType(const std::string& v) override { contentType = v; }
    std::string GetUserAgent() override { return userAgent; }
    void SetUserAgent(const std::string& v) override { userAgent = v; }
    std::string GetTargetURL() override { return {}; }
    void SetTargetURL(const std::string&) override {}
    void SetPathInfo(const std::string&) override {}
    std::string GetPathInfo() override { return {}; }
    std::string GetQueryString() override { return {}; }
    std::string GetLocation() override { return {}; }
    std::string GetQueryParameter(const std::string&) override { return {}; }
};
