/*
 * The signal handler writes the signal number as one byte into one end of a socket pair. A
 * notifier on the other end reads the byte on the owning thread and emits requested.
 */
#include "ShutdownSignals.h"

#include "AppLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {
// Shared by every object; created once and never closed.
int fds[2] = {-1, -1};

void onSignal(int signo) {
    unsigned char b = static_cast<unsigned char>(signo);
    // write is async-signal-safe; if it fails, the signal is lost.
    [[maybe_unused]] auto n = ::write(fds[0], &b, 1);
}
} // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    // The pair is created only when it does not exist yet.
    if (fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcApp).noquote() << "SIGTERM and SIGINT not caught: socketpair:" << std::strerror(errno);
        return;
    }
    notifier_ = new QSocketNotifier(fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        if (::read(fds[1], &b, 1) == 1)
            emit requested(b);
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (auto [signo, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}})
        if (::sigaction(signo, &sa, nullptr) != 0)
            qCWarning(lcApp).noquote() << name << "not caught: sigaction:" << std::strerror(errno);
}

// Restores default handling, so a later signal ends the process directly.
ShutdownSignals::~ShutdownSignals() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}
