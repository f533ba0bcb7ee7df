// Run in a process of its own by the test and the bench of the first text: the time a chat memo
// takes to show its first text of many scripts, as the program's first one after its start-up
// (--learn: what the fonts show learnt first, as the program does), and how many fonts the layout
// tried on the GUI thread for a script they do not show. Prints "shown_ms N tried M".
#include "KMemoView.h"
#include "ShownScripts.h"

#include <QApplication>
#include <QElapsedTimer>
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

// Greetings in scripts of every kind: Latin, Cyrillic, Greek, Arabic, Hebrew, the Indic ones,
// Sinhala, Thai, Khmer, Chinese, Japanese, Korean, and a few more.
const char* const kText = "Hello Привет Γειά σου مرحبا שלום ܫܠܡܐ ދިވެހި नमस्ते হ্যালো ਸਤਿ ਸ੍ਰੀ "
                          "નમસ્તે ନମସ୍କାର வணக்கம் నమస్కారం ನಮಸ್ಕಾರ നമസ്കാരം ආයුබෝවන් สวัสดี "
                          "សួស្តី ߊߟߎ 你好 こんにちは 안녕하세요 გამარჯობა Բարեւ ሰላም";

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
    TKMemo memo;
    memo.resize(800, 400);
    memo.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    memo.AddParagraph();
    memo.AddText(kText, 0, 11);
    memo.viewport()->repaint(); // laid out and painted, as the window shows it
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("shown_ms %.1f tried %d\n", ms, tried.load());
    return 0;
}
