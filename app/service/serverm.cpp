/*
 * Makes every chat call to a peer. call() rejects a bad address or a call that overlaps another,
 * sets the channel's target and time-outs, builds a proxy over the shared message and channel, and
 * runs one operation. With a UI on the GUI thread it runs on a worker under RunWhileWindowsWait;
 * otherwise it runs on the caller's thread. Each public method wraps one proxy operation and its
 * UTF-8/wide conversions. File calls add a progress window whose cancel signals stop_, and channel
 * progress reaches that window directly or through ProgressRelay's queued events.
 */
#include "serverm.h"

#include "AppLog.h"
#include "ChatRules.h"
#include "HTTPClient.h"
#include "ROtvchat_Intf.h"
#include "ScopeExit.h"
#include "Unicode.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPChannel.h"

#include <QLocale>
#include <QObject>

#include <algorithm>
#include <mutex>

namespace {

// Progress steps posted at once and not yet shown; past it only the latest step is kept.
constexpr int kMaxQueuedProgress = 64;

} // namespace

// Carries the progress of a call on a worker to the GUI thread as queued events, in order; the
// last step is shown by Finish when the bound held it back.
class TDataserverm::ProgressRelay {
  public:
    // The view must outlive the relay: call() drops the relay before send_file's cleanup drops the
    // progress window.
    explicit ProgressRelay(IProgressView& view) : view_(view) {}
    // On the worker.
    void Post(int64_t transferred, int64_t total) {
        // latest_ is stored before the bound check, so when 64 steps are still pending, newer
        // steps are not queued but the newest is kept for Finish. For example, if 100 steps are
        // posted before the GUI runs, it shows the first 64 and then step 100 at Finish.
        std::lock_guard l(m_);
        latest_ = {transferred, total};
        if (queued_ >= kMaxQueuedProgress)
            return;
        ++queued_;
        // Events are queued to receiver_, a member, so any events still pending when the relay is
        // destroyed are discarded along with that QObject rather than run on a freed relay.
        QMetaObject::invokeMethod(
            &receiver_,
            [this, transferred, total] {
                {
                    std::lock_guard l(m_);
                    // The count drops before show, so a Post arriving meanwhile can queue again.
                    --queued_;
                }
                show(transferred, total);
            },
            Qt::QueuedConnection);
    }
    // On the GUI thread, once the worker has ended.
    void Finish() {
        std::pair<int64_t, int64_t> latest;
        {
            std::lock_guard l(m_);
            latest = latest_;
        }
        // A step is shown only if it differs from the last one shown and a step was ever posted;
        // the initial {-1, -1} fails the second test.
        if (latest != shown_ && latest.second >= 0)
            show(latest.first, latest.second);
    }

  private:
    void show(int64_t transferred, int64_t total) {
        shown_ = {transferred, total};
        view_.SetProgress(transferred, total);
    }

    IProgressView& view_;
    // This object is created on the thread that builds the relay, which call() does on the GUI
    // thread, so the queued lambdas run there.
    QObject receiver_; // on the GUI thread
    std::mutex m_;
    int queued_ = 0;
    std::pair<int64_t, int64_t> latest_{-1, -1}, shown_{-1, -1};
};

TDataserverm::TDataserverm(uint16_t aPort, UserInterface* ui)
    : port_(aPort), ui_(ui), message_(std::make_unique<TROBinMessage>()),
      channel_(std::make_unique<TROIndyHTTPChannel>()) {
    message_->UseCompression = false;
    channel_->SetUserAgent("Remote Call SDK");
    channel_->SetTimeout(kStoredTimeout);
    // The channel's client waits on stop_'s descriptor, so stop_.Signal() ends a blocking wait.
    channel_->IndyClient().CancelFd = stop_.Fd();
    // The channel's 32-bit counts are widened to int64_t when passed to ROChannelProgress.
    channel_->OnProgress = [this](TROTransportChannel* Sender, TProgressType aType,
                                  TProgressDirection aDirection, int32_t aTransferred, int32_t aTotal) {
        ROChannelProgress(Sender, aType, aDirection, aTransferred, aTotal);
    };
}

TDataserverm::~TDataserverm() = default;

void TDataserverm::SetCancelFd(int fd) {
    channel_->IndyClient().CancelFd = fd;
}

void TDataserverm::SetConnectTimeout(int ms) {
    channel_->IndyClient().ConnectTimeout = ms;
}

int TDataserverm::Timeout() const {
    return channel_->Timeout();
}

int TDataserverm::CallTimeout() const {
    return channel_->CallTimeout();
}

int FileCallDeadline(int64_t fileBytes) {
    // A negative size counts as 0 bytes, so the deadline never falls below kFileTimeout plus the
    // time for zero bytes.
    return kFileTimeout + int(TimeAtRateMs(uint64_t(std::max<int64_t>(fileBytes, 0)), kBodyBytesPerSecond));
}

std::string TDataserverm::TargetURL() const {
    return channel_->GetTargetURL();
}

// This runs on whichever thread runs the call. fileSent_ is atomic because it is written here on
// the worker and read by CancelFileCall on the GUI thread.
void TDataserverm::ROChannelProgress(TROTransportChannel*, TProgressType aType, TProgressDirection aDirection,
                                     int64_t aTransferred, int64_t aTotal) {
    // The request is out once its last byte is, or once the reply comes.
    if (aDirection == pdReceiving || (aDirection == pdSending && (aType == ptDone || aTransferred >= aTotal)))
        fileSent_ = true;
    // relay_ exists only while a GUI-thread call runs on a worker; otherwise events come on the
    // calling thread and the view is updated directly.
    if (relay_)
        relay_->Post(aTransferred, aTotal);
    else if (progress)
        progress->SetProgress(aTransferred, aTotal);
}

// Target and time-outs set, one operation through a proxy (on a worker when called on the GUI
// thread), the outcome as text; the proxy is released in every case. Calls never overlap: one
// asked for while another waits fails at once.
template <class Call>
std::string TDataserverm::call(const std::string& peerIp, const char* errorText, std::optional<int> aTimeout,
                               Call&& aCall, std::optional<int> aCallTimeout) {
    // Cleared on every call, so Interrupted always refers to the last call, including one refused
    // below.
    interrupted_ = false;
    const auto url = PeerTargetURL(peerIp, port_);
    // busy_ can already be true on this one thread when events processed during another call's
    // wait ask for a call.
    if (!url || busy_) {
        qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(peerIp) << "not made:"
                                << (url ? "another call is under way" : "not a dotted IPv4 address");
        return errorText;
    }
    busy_ = true;
    // This clears busy_ on every return and every exception path.
    ScopeExit idle{[this] { busy_ = false; }};
    try {
        channel_->SetTargetURL(*url);
        // Time-outs stay set after the call, so a call passing nullopt inherits them. For example,
        // send_image after a file call reads with kAfterFileTimeout.
        if (aTimeout)
            channel_->SetTimeout(*aTimeout);
        if (aCallTimeout)
            channel_->SetCallTimeout(*aCallTimeout);
        // result starts as the error text and is captured by reference, so any path in run that
        // does not assign it reports failure.
        std::string result = errorText;
        // run catches everything, so no exception leaves the worker; the proxy is released when
        // its try block ends, whether it ends normally or by a throw.
        auto run = [&] {
            try {
                std::unique_ptr<IROchat> proxy = CoROchat::Create(*message_, *channel_);
                result = aCall(*proxy);
                if (!result.empty())
                    qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url) << "answered:"
                                            << QString::fromStdString(result);
            } catch (const std::exception& e) {
                qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url) << "failed:" << e.what();
                result = errorText;
            } catch (...) {
                qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url)
                                        << "failed: an exception that is no std::exception";
                result = errorText;
            }
        };
        // Without a UI, or off the GUI thread, the call runs inline and no relay is made.
        if (!ui_ || !OnGuiThread()) {
            run();
            return result;
        }
        // A relay is made only when a progress window exists, which means only for a file call on
        // the GUI thread.
        if (progress)
            relay_ = std::make_unique<ProgressRelay>(*progress);
        ScopeExit noRelay{[this] { relay_.reset(); }};
        // A false return means the wait ended before the call did, for example at program exit;
        // the result is then replaced by the error text.
        interrupted_ = !ui_->RunWhileWindowsWait(run, stop_);
        // This runs after the worker has ended, so the step held back by the bound is shown last.
        if (relay_)
            relay_->Finish();
        return interrupted_ ? std::string(errorText) : result;
    } catch (const std::exception& e) {
        qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url) << "failed:" << e.what();
    } catch (...) {
        qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url)
                                << "failed: an exception that is no std::exception";
    }
    return errorText;
}

std::string TDataserverm::send_message(const std::string& text, const std::string& nickname,
                                       const std::string& ip, const std::string& mid,
                                       const std::string& peerIp) {
    // A text call sets kTextTimeout. ip and mid go from UTF-8 to wide, and the peer's wide answer
    // comes back as UTF-8.
    return call(peerIp, "error", kTextTimeout, [&](IROchat& chat) {
        return UTF8Encode(chat.getmessage(text, nickname, UTF8Decode(ip), UTF8Decode(mid)));
    });
}

void TDataserverm::CancelFileCall() {
    // Nothing happens without a progress window, once the whole request has gone out, or if the
    // call was already cancelled.
    if (!progress || fileSent_ || cancelled_)
        return;
    // cancelled_ makes send_file's cleanup reset stop_ so the next call can wait again.
    cancelled_ = true;
    stop_.Signal(); // the call ends at its next wait
}

std::string TDataserverm::send_file(TROBinaryMemoryStream* contents, const std::string& peerIp,
                                    const std::string& filename, const std::string& nickname,
                                    const std::string& ip, const std::string& mid,
                                    const std::string& peerName) {
    // These flags are reset first, so they describe this call even when it is refused.
    interrupted_ = false;
    cancelled_ = false;
    fileSent_ = false;
    // A refusal happens before any window is shown; null contents count as 0 bytes and are never
    // too large.
    if (busy_ || !PeerTargetURL(peerIp, port_) || (contents && contents->Size() > kMaxFileBytes)) {
        qCInfo(lcNet).noquote() << "file call to" << QString::fromStdString(peerIp) << "not made:"
                                << (busy_ ? "another call is under way"
                                    : !PeerTargetURL(peerIp, port_) ? "not a dotted IPv4 address"
                                                                    : "the file is larger than its limit");
        return "send file error";
    }
    // Before the target is set: the one event pass that maps the window may run other calls.
    const int64_t bytes = contents ? contents->Size() : 0;
    const QString text = QStringLiteral("正在向 %1 发送文件: %2 (%3)")
                             .arg(QString::fromStdString(peerName.empty() ? peerIp : peerName),
                                  QString::fromStdString(filename), QLocale().formattedDataSize(bytes));
    // The window exists only with a UI on the GUI thread, and its cancel action calls
    // CancelFileCall.
    progress = ui_ && OnGuiThread() ? ui_->ShowProgress(text, [this] { CancelFileCall(); }) : nullptr;
    // This runs after call() has returned and the relay is gone. It closes the window, leaves
    // kAfterFileTimeout in force, and clears stop_ only if it was signalled here.
    ScopeExit after{[this] {
        progress.reset();
        channel_->SetTimeout(kAfterFileTimeout);
        if (cancelled_)
            stop_.Reset();
    }};
    // The read time-out is kFileTimeout, and the whole call's deadline grows with the file. For
    // example, null contents give FileCallDeadline(0).
    const std::string result = call(
        peerIp, "send file error", kFileTimeout,
        [&](IROchat& chat) {
            return chat.sendfile(contents, filename, nickname, UTF8Decode(ip), UTF8Decode(mid));
        },
        FileCallDeadline(bytes));
    return result;
}

std::string TDataserverm::send_image(const std::string& peerIp, TROBinaryMemoryStream* img,
                                     const std::string& nickname, const std::string& ip,
                                     const std::string& mid) {
    // The read time-out is left as the last call set it. peerIp is also sent as Ipstr, and mid
    // goes unconverted to match the Ansi cmid parameter.
    return call(peerIp, "error", std::nullopt, [&](IROchat& chat) {
        return UTF8Encode(chat.sendimage(UTF8Decode(peerIp), img, nickname, UTF8Decode(ip), mid));
    });
}

std::string TDataserverm::get_answer(const std::string& nickname, const std::string& ip,
                                     const std::string& mid, const std::string& peerIp) {
    // The peer's narrow answer is returned as is, with no conversion.
    return call(peerIp, "error", std::nullopt,
                [&](IROchat& chat) { return chat.getanswer(nickname, UTF8Decode(ip), UTF8Decode(mid)); });
}

std::string TDataserverm::notice_online(const std::string& peerIp, const std::string& nickname,
                                        const std::string& ip, const std::string& mid) {
    return call(peerIp, "error", std::nullopt,
                [&](IROchat& chat) { return chat.online_notice(nickname, UTF8Decode(ip), UTF8Decode(mid)); });
}
