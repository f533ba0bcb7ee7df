/*
 * TDataserverm makes the program's outgoing remote calls to a peer, over one binary message and
 * one HTTP channel that it owns for its whole life. Each send_* or get_* call goes through call(),
 * which builds the peer's URL and sets the timeout when one is given. call() then creates an
 * IROchat proxy, runs one operation and turns any exception into the caller's error text. The
 * channel's target and timeouts stay set from one call to the next. Channel progress reaches the
 * view that send_file makes with MakeProgress, which lives only for that call.
 */
#include "serverm.h"

#include "AppLog.h"
#include "ChatRules.h"
#include "ROtvchat_Intf.h"
#include "ScopeExit.h"
#include "Unicode.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPChannel.h"
#include "uprogress.h"

#include <QCoreApplication>

#include <algorithm>

TDataserverm* Dataserverm = nullptr;

namespace {

// The real progress window: shown, mapped by one pass of the event loop before the call starts,
// closed and freed when the call ends.
class ProgressWindow : public IProgressView {
  public:
    ProgressWindow() {
        window_.show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~ProgressWindow() override { window_.close(); }
    void SetProgress(int64_t transferred, int64_t total) override { window_.SetProgress(transferred, total); }

  private:
    Tfprogress window_;
};

} // namespace

TDataserverm::TDataserverm(uint16_t aPort)
    : port_(aPort), message_(std::make_unique<TROBinMessage>()),
      channel_(std::make_unique<TROIndyHTTPChannel>()) {
    message_->UseCompression = false;
    channel_->SetUserAgent("Remote Call SDK");
    // kStoredTimeout holds until a call sets another.
    channel_->SetTimeout(kStoredTimeout);
    // The channel reports int32 counts, which widen to ROChannelProgress's int64 parameters.
    channel_->OnProgress = [this](TROTransportChannel* Sender, TProgressType aType,
                                  TProgressDirection aDirection, int32_t aTransferred, int32_t aTotal) {
        ROChannelProgress(Sender, aType, aDirection, aTransferred, aTotal);
    };
    // MakeProgress can be replaced; send_file uses it only when it is set.
    MakeProgress = [] { return std::make_unique<ProgressWindow>(); };
}

TDataserverm::~TDataserverm() = default;

int TDataserverm::Timeout() const {
    return channel_->Timeout();
}

int TDataserverm::CallTimeout() const {
    return channel_->CallTimeout();
}

int FileCallDeadline(int64_t fileBytes) {
    // The deadline grows by 1000 ms per MiB, and a negative size counts as zero. With integer
    // division, 1.5 MiB (1572864 bytes) adds 1500 ms.
    return kFileTimeout + int(std::max<int64_t>(fileBytes, 0) * 1000 / (int64_t(1) << 20));
}

std::string TDataserverm::TargetURL() const {
    return channel_->GetTargetURL();
}

void TDataserverm::ROChannelProgress(TROTransportChannel*, TProgressType, TProgressDirection,
                                     int64_t aTransferred, int64_t aTotal) {
    // progress is null outside a file call, so progress events outside one are dropped.
    if (progress)
        progress->SetProgress(aTransferred, aTotal);
}

// Target, time-out, proxy, one operation, the outcome as text; the proxy is released in every case.
template <class Call>
std::string TDataserverm::call(const std::string& peerIp, const char* errorText, std::optional<int> aTimeout,
                               Call&& aCall) {
    const auto url = PeerTargetURL(peerIp, port_);
    // When a peer address gives no URL, the call returns the error text without contacting anyone
    // and without throwing.
    if (!url)
        return errorText;
    try {
        channel_->SetTargetURL(*url);
        // nullopt keeps the timeout last set, such as kTextTimeout after a message or
        // kAfterFileTimeout after a file.
        if (aTimeout)
            channel_->SetTimeout(*aTimeout);
        // The proxy is released when this scope ends, by return or by throw.
        std::unique_ptr<IROchat> proxy = CoROchat::Create(*message_, *channel_);
        return aCall(*proxy);
    } catch (const std::exception& e) {
        // The failure is only logged; the caller sees nothing but errorText.
        qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url) << "failed:" << e.what();
    } catch (...) {
        qCInfo(lcNet).noquote() << "call to" << QString::fromStdString(*url) << "failed";
    }
    return errorText;
}

std::string TDataserverm::send_message(const std::string& text, const std::string& nickname,
                                       const std::string& ip, const std::string& mid,
                                       const std::string& peerIp) {
    return call(peerIp, "error", kTextTimeout, [&](IROchat& chat) {
        return UTF8Encode(chat.getmessage(text, nickname, UTF8Decode(ip), UTF8Decode(mid)));
    });
}

std::string TDataserverm::send_file(TROBinaryMemoryStream* contents, const std::string& peerIp,
                                    const std::string& filename, const std::string& nickname,
                                    const std::string& ip, const std::string& mid) {
    // Checked before the window appears, so an address without a URL or contents over
    // kMaxFileBytes shows no window; null contents passes this check.
    if (!PeerTargetURL(peerIp, port_) || (contents && contents->Size() > kMaxFileBytes))
        return "send file error";
    // Before the target is set: the one event pass that maps the window may run other calls.
    progress = MakeProgress ? MakeProgress() : nullptr;
    // Runs on every return, failures included: the window closes and the timeout becomes
    // kAfterFileTimeout.
    ScopeExit after{[this] {
        progress.reset();
        channel_->SetTimeout(kAfterFileTimeout);
    }};
    return call(peerIp, "send file error", kFileTimeout, [&](IROchat& chat) {
        // Set once the proxy exists; null contents counts as 0 bytes, which gives kFileTimeout
        // alone.
        channel_->SetCallTimeout(FileCallDeadline(contents ? contents->Size() : 0));
        return chat.sendfile(contents, filename, nickname, UTF8Decode(ip), UTF8Decode(mid));
    });
}

std::string TDataserverm::send_image(const std::string& peerIp, TROBinaryMemoryStream* img,
                                     const std::string& nickname, const std::string& ip,
                                     const std::string& mid) {
    return call(peerIp, "error", std::nullopt, [&](IROchat& chat) {
        // Unlike the other calls, the peer's address is passed too, and mid goes unconverted.
        return UTF8Encode(chat.sendimage(UTF8Decode(peerIp), img, nickname, UTF8Decode(ip), mid));
    });
}

std::string TDataserverm::get_answer(const std::string& nickname, const std::string& ip,
                                     const std::string& mid, const std::string& peerIp) {
    return call(peerIp, "error", std::nullopt,
                [&](IROchat& chat) { return chat.getanswer(nickname, UTF8Decode(ip), UTF8Decode(mid)); });
}

std::string TDataserverm::notice_online(const std::string& peerIp, const std::string& nickname,
                                        const std::string& ip, const std::string& mid) {
    return call(peerIp, "error", std::nullopt,
                [&](IROchat& chat) { return chat.online_notice(nickname, UTF8Decode(ip), UTF8Decode(mid)); });
}
