// The remote-call client module: every call the messenger makes to a peer goes through its one
// binary message and one HTTP channel, one call at a time. Called on the GUI thread of a module that
// has a user interface, a call runs on a worker while the windows wait for its end
// (UserInterface::RunWhileWindowsWait), a file call with the progress window; called elsewhere, it
// runs on the calling thread. Each call turns its outcome into a text: empty for success, the peer's
// result text, or a short error text.
#pragma once

#include "OffGuiCall.h"
#include "UserInterface.h"
#include "uROBinaryMemoryStream.h"
#include "uROClientIntf.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TROBinMessage;
class TROIndyHTTPChannel;
class TROTransportChannel;

// The read time-outs of the channel over a run, in milliseconds.
inline constexpr int kStoredTimeout = 5000;    // until a call sets one
inline constexpr int kTextTimeout = 500;       // set by each text call
inline constexpr int kFileTimeout = 20000;     // during a file call
inline constexpr int kAfterFileTimeout = 3000; // left by a file call

// The deadline of a file call: the file time-out, and a second more for each MiB of the file (the
// slowest rate a receiving server accepts too), so that a large file on a slow network still goes.
int FileCallDeadline(int64_t fileBytes);

class TDataserverm {
  public:
    // port: where peers listen (8002; tests use their own). ui: what shows the calls made on the
    // GUI thread (none: every call runs on the calling thread, without a progress window).
    explicit TDataserverm(uint16_t aPort = 8002, UserInterface* ui = nullptr);
    ~TDataserverm();
    TDataserverm(const TDataserverm&) = delete;
    TDataserverm& operator=(const TDataserverm&) = delete;

    std::string send_message(const std::string& text, const std::string& nickname, const std::string& ip,
                             const std::string& mid, const std::string& peerIp);
    // contents stays the caller's. peerName: whom the progress window names (the address without).
    std::string send_file(TROBinaryMemoryStream* contents, const std::string& peerIp,
                          const std::string& filename, const std::string& nickname, const std::string& ip,
                          const std::string& mid, const std::string& peerName = {});
    std::string send_image(const std::string& peerIp, TROBinaryMemoryStream* img, const std::string& nickname,
                           const std::string& ip, const std::string& mid);
    std::string get_answer(const std::string& nickname, const std::string& ip, const std::string& mid,
                           const std::string& peerIp);
    std::string notice_online(const std::string& peerIp, const std::string& nickname, const std::string& ip,
                              const std::string& mid);

    // The channel's read time-out now in force, and the deadline of a whole call.
    int Timeout() const;
    int CallTimeout() const;
    // The target of the last call.
    std::string TargetURL() const;

    // Whether the last call was ended because the program left its event loop (its exit) before
    // the call was over: its result says failure, but nothing should be shown for it.
    bool Interrupted() const { return interrupted_; }
    // Whether the user ended the last call, a file call, with the progress window's 取消 while its
    // file was still going out (the peer then keeps nothing of it); its result says failure.
    bool Cancelled() const { return cancelled_; }
    // The progress window's 取消: ends the file call under way unless all of its file has gone
    // out (the peer may have stored it then, and the call is left to say so).
    void CancelFileCall();
    // The descriptor that ends the module's calls under way (TCallStop); by default its own, which
    // the modal wait signals when the program exits during a call.
    void SetCancelFd(int fd);
    // The longest a call's connect may take, in milliseconds (<= 0: as the read time-out gives it).
    void SetConnectTimeout(int ms);

    // The channel's progress event: moves the bar of a file call under way (through a queued
    // event when the call runs on a worker).
    void ROChannelProgress(TROTransportChannel* Sender, TProgressType aType, TProgressDirection aDirection,
                           int64_t aTransferred, int64_t aTotal);

  private:
    template <class Call>
    std::string call(const std::string& peerIp, const char* errorText, std::optional<int> aTimeout,
                     Call&& aCall, std::optional<int> aCallTimeout = std::nullopt);
    class ProgressRelay;

    uint16_t port_;
    UserInterface* ui_;
    std::unique_ptr<TROBinMessage> message_;
    std::unique_ptr<TROIndyHTTPChannel> channel_;
    std::unique_ptr<IProgressView> progress;
    std::unique_ptr<ProgressRelay> relay_; // while a file call runs on a worker
    TCallStop stop_;
    bool busy_ = false; // a call is under way
    bool interrupted_ = false;
    bool cancelled_ = false;
    std::atomic<bool> fileSent_{false}; // the file call's request has gone out whole (worker)
};
