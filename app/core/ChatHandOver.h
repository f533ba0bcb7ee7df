// How the chat service hands what it received to the GUI thread: one record per call, queued on
// the application's asynchronous-call queue (queued invocations, first in, first out) and handled
// when the event loop is free. No widgets.
#pragma once

#include <QImage>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What a peer may hand to the GUI thread: the longest text, and what may wait there at once.
inline constexpr size_t kMaxTextBytes = size_t(1) << 20;
inline constexpr size_t kMaxQueuedRecords = 1000;
inline constexpr int64_t kMaxQueuedBytes = int64_t(512) << 20;
// How long an answer waits, at most, for the GUI thread to have listed its caller: the caller lists
// this host once its call returns and may send a text at once, which is shown only once listed.
inline constexpr std::chrono::milliseconds kAnswerListedWait{1000};

// A received text, or an answer (msg empty). All UTF-8.
struct TMsgData {
    std::string msg;
    std::string cname;
    std::string cip;
    std::string cmid;
};

// A received picture, decoded on the connection thread; with the bytes as they came when they are
// JPEG or PNG (format "jpeg" or "png"; the chat log keeps them), else none.
struct TMsgpic {
    QImage picture;
    std::string cname;
    std::string cip;
    std::string cmid;
    std::string bytes;
    std::string format;
};

// Where the service posts its records. Each routine may be called from any thread; it queues the
// record for the GUI thread and returns at once, or raises when the record cannot be queued. An
// answer waits up to `handled` for the GUI thread to have handled it (not on the GUI thread).
class IChatHandOver {
  public:
    virtual ~IChatHandOver() = default;
    virtual void QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                              const std::string& cmid) = 0;
    virtual void QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid,
                             std::chrono::milliseconds handled) = 0;
    virtual void QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                              const std::string& cmid, std::string bytes, std::string format) = 0;
};

// Posts each record to the application object; the handler runs on the GUI thread with it and the
// record is released afterwards. Records still queued when the application ends are dropped.
// What waits is bounded: a record that would pass either limit is refused with EROException.
class TQueuedHandOver : public IChatHandOver {
  public:
    struct Handlers {
        std::function<void(const TMsgData&)> message;
        std::function<void(const TMsgData&)> answer;
        std::function<void(const TMsgpic&)> picture;
    };
    struct Limits {
        size_t records = kMaxQueuedRecords;
        int64_t bytes = kMaxQueuedBytes;
    };
    explicit TQueuedHandOver(Handlers aHandlers);
    TQueuedHandOver(Handlers aHandlers, Limits aLimits);

    // Records waiting for the GUI thread, and their bytes (texts and pictures).
    size_t QueuedRecords() const;
    int64_t QueuedBytes() const;

    void QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                      const std::string& cmid) override;
    void QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid,
                     std::chrono::milliseconds handled) override;
    void QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                      const std::string& cmid, std::string bytes, std::string format) override;

    struct Queue;

  private:
    std::shared_ptr<const Handlers> handlers_;
    std::shared_ptr<Queue> queue_;
};
