/*
 * Turns each Queue* call into a record and posts it to the application object as a queued
 * invocation. The matching handler then runs on the GUI thread. The handlers sit behind a shared
 * pointer that each posted lambda copies, so they live as long as any pending record.
 */
#include "ChatHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The handler runs with the record on the GUI thread; the handlers outlive the hand-over object.
template <class Record>
void post(const std::shared_ptr<const TQueuedHandOver::Handlers>& handlers,
          std::function<void(const Record&)> TQueuedHandOver::Handlers::*which, Record record) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, the record is dropped silently.
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [handlers, which, rec = std::make_shared<const Record>(std::move(record))] {
            // Handlers report their own failures; nothing may leave the event loop.
            try {
                // which selects the handler member. An empty member means records of that kind are
                // ignored.
                if (const auto& handle = (*handlers).*which)
                    handle(*rec);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

} // namespace

TQueuedHandOver::TQueuedHandOver(Handlers aHandlers)
    : handlers_(std::make_shared<const Handlers>(std::move(aHandlers))) {}

void TQueuedHandOver::QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                                   const std::string& cmid) {
    post(handlers_, &Handlers::message, TMsgData{msg, cname, cip, cmid});
}

void TQueuedHandOver::QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid) {
    // An answer is a TMsgData whose msg is empty.
    post(handlers_, &Handlers::answer, TMsgData{{}, cname, cip, cmid});
}

void TQueuedHandOver::QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                                   const std::string& cmid) {
    post(handlers_, &Handlers::picture, TMsgpic{std::move(picture), cname, cip, cmid});
}
