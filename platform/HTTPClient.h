// A small blocking HTTP client: one POST or GET per call on the calling thread, a read time-out
// re-armed before every read inside a deadline for the whole request, work notifications for the
// progress of sending and receiving.
#pragma once

#include "Classes.h"
#include "Limits.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Connection refused, host unreachable, connection reset...: the system's error code and text.
class ESocketError : public Exception {
  public:
    ESocketError(int lastError, std::string message) : Exception(std::move(message)), LastError(lastError) {}
    const char* className() const override { return "ESocketError"; }
    int LastError;
};

class EReadTimeout : public ESocketError {
  public:
    EReadTimeout() : ESocketError(0, "Read timed out.") {}
    const char* className() const override { return "EReadTimeout"; }
};

class EConnectTimeout : public ESocketError {
  public:
    EConnectTimeout() : ESocketError(0, "Connect timed out.") {}
    const char* className() const override { return "EConnectTimeout"; }
};

// The peer closed the connection before the reply was complete.
class EConnClosedGracefully : public ESocketError {
  public:
    EConnClosedGracefully() : ESocketError(0, "Connection closed gracefully.") {}
    const char* className() const override { return "EConnClosedGracefully"; }
};

// The request was ended from outside (CancelFd).
class ECallCancelled : public ESocketError {
  public:
    ECallCancelled() : ESocketError(ECANCELED, "Call cancelled.") {}
    const char* className() const override { return "ECallCancelled"; }
};

// A reply that is no HTTP, or one over kMaxMessageBytes.
class EHTTPClientError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EHTTPClientError"; }
};

// A reply with an error status: Message is the status line ("HTTP/1.0 404 Not Found"),
// ErrorMessage the reply body as received.
class EIdHTTPProtocolException : public EHTTPClientError {
  public:
    EIdHTTPProtocolException(int errorCode, std::string message, std::string errorMessage)
        : EHTTPClientError(std::move(message)), ErrorCode(errorCode), ErrorMessage(std::move(errorMessage)) {}
    const char* className() const override { return "EIdHTTPProtocolException"; }
    int ErrorCode;
    std::string ErrorMessage;
};

enum class TWorkMode { wmRead, wmWrite };

class THTTPClient {
  public:
    THTTPClient();
    ~THTTPClient();
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;

    // Where the next request goes. A bracketed IPv6 host keeps its brackets here.
    std::string Host;
    int Port = 80;
    // Milliseconds without any data after which a read fails with EReadTimeout; <= 0: none.
    int ReadTimeout = -1;
    // Milliseconds a connect may take (EConnectTimeout past it); <= 0: ConnectTimeoutFor(ReadTimeout).
    int ConnectTimeout = -1;
    // Milliseconds for the whole request: connecting, sending, every interim reply and the reply.
    // Past it the step under way fails as its own time-out would (EConnectTimeout, EReadTimeout...).
    // <= 0: none.
    int CallTimeout = -1;
    // A descriptor that becomes readable to end the request under way at its next wait, with
    // ECallCancelled; the client only polls it. < 0: none.
    int CancelFd = -1;
    // Off: HTTP/1.0 and a new connection per request. On: HTTP/1.1, "Connection: keep-alive",
    // and the connection stays open while the server allows it.
    bool KeepAlive = false;
    // TCP_NODELAY on every connection made.
    bool NoDelay = false;

    // Request headers; an empty value sends no such header.
    std::string UserAgent;
    std::string ContentType;
    std::string AcceptEncoding;
    std::string ContentEncoding;
    // Further header lines (name, value), sent after the ones above in this order.
    std::vector<std::pair<std::string, std::string>> CustomHeaders;

    int64_t MaxReplySize = kMaxMessageBytes;

    // Work notifications, on the calling thread, while a request is under way: begin with the
    // expected size (0 when unknown), the running count, the end (also after a failure).
    std::function<void(TWorkMode mode, int64_t expected)> OnWorkBegin;
    std::function<void(TWorkMode mode, int64_t count)> OnWork;
    std::function<void(TWorkMode mode)> OnWorkEnd;

    // Sends the whole body stream (from its start) to target (path and query, "/bin") and writes the
    // reply body at the reply stream's position. A 2xx status returns; any other status raises
    // EIdHTTPProtocolException with the body. Failures raise ESocketError and its kin or
    // EHTTPClientError; the connection is then closed.
    void Post(const std::string& target, TStream& body, TStream& reply);
    void Get(const std::string& target, TStream& reply);

    void Disconnect();
    bool Connected() const;

    // Of the last reply: the status, its line, a header value (empty when absent).
    int ResponseCode() const;
    const std::string& ResponseText() const;
    std::string ResponseHeader(std::string_view name) const;

    // The connect time-out for a read time-out: the read time-out capped at 3000 ms (3000 without one).
    static int ConnectTimeoutFor(int readTimeout);
    // Interim replies ("100 Continue"...) taken before the final one; one more fails the request.
    static constexpr int MaxInterimReplies = 8;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
