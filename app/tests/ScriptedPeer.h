// A peer on loopback that answers the chat service's calls as scripted and notes what they carried.
// (No table headers here: their field types clash with the run-time type names the peer uses.)
#pragma once

#include "HttpServerCore.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What the scripted peer answers to one operation.
struct Script {
    int delayMs = 0;
    std::string result;    // the "Result" text
    std::string exception; // non-empty: an exception reply with this text instead
    bool garbage = false;  // a 200 reply that is no message
};

// A peer that reads each request as a binary message and answers per operation name.
class ScriptedPeer {
  public:
    // Listens at address, on port (0: one of the system's choosing).
    explicit ScriptedPeer(const std::string& address = "127.0.0.1", uint16_t port = 0)
        : server_([this](const HttpServerRequest& rq, HttpServerReply& rp) { serve(rq, rp); }) {
        server_.start(address, port);
    }
    ~ScriptedPeer() { server_.stop(); }
    uint16_t port() const { return server_.port(); }

    // Runs on the server's thread as each call arrives, before it is answered. Set it before the
    // calls it is for.
    std::function<void(const std::string& op)> onCall;

    void script(const std::string& op, Script s) {
        std::lock_guard l(m_);
        scripts_[op] = std::move(s);
    }
    // The operations called, in order.
    std::vector<std::string> calls() {
        std::lock_guard l(m_);
        return calls_;
    }
    // What the calls carried: "getmessage|msg|cname|cip|cmid", "getanswer|cname|cip|cmid",
    // "sendimage|Ipstr|img|cname|cip|cmid" and "sendfile|filename|contents|cname|cip|cmid".
    std::vector<std::string> received() {
        std::lock_guard l(m_);
        return received_;
    }

  private:
    void serve(const HttpServerRequest& rq, HttpServerReply& rp);

    HttpServerCore server_;
    std::mutex m_;
    std::map<std::string, Script> scripts_;
    std::vector<std::string> calls_;
    std::vector<std::string> received_;
};
