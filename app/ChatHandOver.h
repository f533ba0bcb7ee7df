// How the chat service hands what it received to the GUI thread: one record per call, queued on
// the application's asynchronous-call queue (queued invocations, first in, first out) and handled
// when the event loop is free. No widgets.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>

// A received text, or an answer (msg empty). All UTF-8.
struct TMsgData {
    std::string msg;
    std::string cname;
    std::string cip;
    std::string cmid;
};

// A received picture, decoded on the connection thread.
struct TMsgpic {
    QImage picture;
    std::string cname;
    std::string cip;
    std::string cmid;
};

// Where the service posts its records. Each routine may be called from any thread; it queues the
// record for the GUI thread and returns at once.
class IChatHandOver {
  public:
    virtual ~IChatHandOver() = default;
    virtual void QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                              const std::string& cmid) = 0;
    virtual void QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid) = 0;
    virtual void QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                              const std::string& cmid) = 0;
};

// Posts each record to the application object; the handler runs on the GUI thread with it and the
// record is released afterwards. Records still queued when the application ends are dropped.
class TQueuedHandOver : public IChatHandOver {
  public:
    struct Handlers {
        std::function<void(const TMsgData&)> message;
        std::function<void(const TMsgData&)> answer;
        std::function<void(const TMsgpic&)> picture;
    };
    explicit TQueuedHandOver(Handlers aHandlers);

    void QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                      const std::string& cmid) override;
    void QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid) override;
    void QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                      const std::string& cmid) override;

  private:
    std::shared_ptr<const Handlers> handlers_;
};
