#include "ChatHandOver.h"

#include "AppLog.h"
#include "uROExceptions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// What waits for the GUI thread, counted from the posting threads and the GUI thread alike.
struct TQueuedHandOver::Queue {
    Limits limits;
    std::atomic<size_t> records{0};
    std::atomic<int64_t> bytes{0};

    // Takes room for one record of n bytes, or refuses.
    void reserve(int64_t n) {
        const bool tooMany = records.fetch_add(1) >= limits.records;
        const bool tooLarge = bytes.fetch_add(n) + n > limits.bytes;
        if (tooMany || tooLarge) {
            release(n);
            throw EROException("Too much is waiting to be shown. Try again later.");
        }
    }
    void release(int64_t n) {
        records.fetch_sub(1);
        bytes.fetch_sub(n);
    }
};

namespace {

int64_t bytesOf(const TMsgData& d) {
    return int64_t(d.msg.size() + d.cname.size() + d.cip.size() + d.cmid.size());
}

int64_t bytesOf(const TMsgpic& p) {
    return int64_t(p.picture.sizeInBytes()) +
           int64_t(p.cname.size() + p.cip.size() + p.cmid.size() + p.bytes.size() + p.format.size());
}

// A queued record: it takes its room when made (or is refused) and gives it back when it goes,
// handled or dropped.
template <class Record> struct Waiting {
    Waiting(Record aRecord, std::shared_ptr<TQueuedHandOver::Queue> aQueue)
        : record(std::move(aRecord)), queue(std::move(aQueue)), bytes(bytesOf(record)) {
        queue->reserve(bytes);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { queue->release(bytes); }

    Record record;
    std::shared_ptr<TQueuedHandOver::Queue> queue;
    int64_t bytes;
};

// Told by the GUI thread once it handled a record.
struct Handled {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void set() {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds most) {
        std::unique_lock lock(m);
        cv.wait_for(lock, most, [this] { return done; });
    }
};

// The handler runs with the record on the GUI thread; the handlers outlive the hand-over object.
// handled (if any) is set once it ran.
template <class Record>
void post(const std::shared_ptr<const TQueuedHandOver::Handlers>& handlers,
          const std::shared_ptr<TQueuedHandOver::Queue>& queue,
          std::function<void(const Record&)> TQueuedHandOver::Handlers::*which, Record record,
          std::shared_ptr<Handled> handled = nullptr) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto waiting = std::make_shared<const Waiting<Record>>(std::move(record), queue);
    QMetaObject::invokeMethod(
        app,
        [handlers, which, waiting, handled] {
            struct Tell {
                Handled* h;
                ~Tell() {
                    if (h)
                        h->set();
                }
            } tell{handled.get()};
            // Handlers report their own failures; nothing may leave the event loop.
            try {
                if (const auto& handle = (*handlers).*which)
                    handle(waiting->record);
            } catch (const std::exception& e) {
                qCInfo(lcApp) << "received record not handled:" << e.what();
            } catch (...) {
                qCInfo(lcApp) << "received record not handled";
            }
        },
        Qt::QueuedConnection);
}

} // namespace

TQueuedHandOver::TQueuedHandOver(Handlers aHandlers) : TQueuedHandOver(std::move(aHandlers), Limits{}) {}

TQueuedHandOver::TQueuedHandOver(Handlers aHandlers, Limits aLimits)
    : handlers_(std::make_shared<const Handlers>(std::move(aHandlers))), queue_(std::make_shared<Queue>()) {
    queue_->limits = aLimits;
}

size_t TQueuedHandOver::QueuedRecords() const {
    return queue_->records;
}

int64_t TQueuedHandOver::QueuedBytes() const {
    return queue_->bytes;
}

void TQueuedHandOver::QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                                   const std::string& cmid) {
    post(handlers_, queue_, &Handlers::message, TMsgData{msg, cname, cip, cmid});
}

void TQueuedHandOver::QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid,
                                  std::chrono::milliseconds handled) {
    QCoreApplication* app = QCoreApplication::instance();
    if (handled.count() <= 0 || !app || QThread::currentThread() == app->thread()) {
        post(handlers_, queue_, &Handlers::answer, TMsgData{{}, cname, cip, cmid});
        return;
    }
    auto told = std::make_shared<Handled>();
    post(handlers_, queue_, &Handlers::answer, TMsgData{{}, cname, cip, cmid}, told);
    told->wait(handled);
}

void TQueuedHandOver::QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                                   const std::string& cmid, std::string bytes, std::string format) {
    post(handlers_, queue_, &Handlers::picture,
         TMsgpic{std::move(picture), cname, cip, cmid, std::move(bytes), std::move(format)});
}
