/*
 * Runs get_answer calls on a pool of at most kMaxRunning threads, each with its own TDataserverm.
 * The outcome is posted back to this object's thread.
 */
#include "AnswerProbes.h"

#include "Unit1.h"
#include "serverm.h"

#include <QMetaObject>

TAnswerProbes::TAnswerProbes(uint16_t port, QObject* parent) : QObject(parent), port_(port) {
    pool_.setMaxThreadCount(kMaxRunning);
}

TAnswerProbes::~TAnswerProbes() {
    // Calls not yet started are dropped; then it waits for those running.
    pool_.clear();
    pool_.waitForDone();
}

void TAnswerProbes::Call(const std::string& peerIp, std::function<void(bool ok)> answered) {
    // hostinfo is copied on the calling thread. Any exception counts as no answer.
    pool_.start([this, peerIp, me = hostinfo, answered = std::move(answered)]() mutable {
        bool ok = false;
        try {
            TDataserverm client(port_);
            ok = client.get_answer(me.nickname, me.ip, me.mid, peerIp).empty();
        } catch (...) {
        }
        QMetaObject::invokeMethod(
            this, [ok, answered = std::move(answered)] { answered(ok); }, Qt::QueuedConnection);
    });
}
