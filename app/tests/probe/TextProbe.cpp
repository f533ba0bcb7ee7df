// Run in a process of its own by the test and the bench of the first text: the time a chat memo
// takes to show its first text of many scripts, as the program's first one after its start-up
// (--learn: what the fonts show learnt first, as the program does), and how many fonts the layout
// tried on the GUI thread for a script they do not show. Prints "shown_ms N tried M".
#include "FirstText.h"
#include "ShownScripts.h"

#include <QApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> tried{0};
QtMessageHandler previous = nullptr;

// Qt says so for every font it tries and rejects for a script that needs OpenType.
void count(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("OpenType support missing"))) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++tried;
        return;
    }
    if (previous)
        previous(type, context, text);
}

} // namespace

int main(int argc, char** argv) {
    const bool learn = argc > 1 && std::strcmp(argv[1], "--learn") == 0;
    QApplication app(argc, argv);
    previous = qInstallMessageHandler(count);
    std::unique_ptr<TShownScripts> scripts;
    if (learn) {
        scripts = std::make_unique<TShownScripts>();
        if (!TShownScripts::Learnt(20000)) {
            std::fprintf(stderr, "not learnt\n");
            return 2;
        }
    }
    const double ms = double(FirstTextNs(kManyScripts)) / 1e6;
    std::printf("shown_ms %.1f tried %d\n", ms, tried.load());
    return 0;
}
