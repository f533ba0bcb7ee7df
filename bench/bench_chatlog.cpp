// The conversation of one chat window: 10,000 text lines appended as the window appends a peer's
// text (header and text paragraphs, the view following the newest line, one event-loop turn per
// line), the time per append over the first and the last 100 lines; how long a hostile text of each
// shape holds a chat window, open and opened after it came; then saving a conversation as a chat log
// and loading it back, against writing and reading the same bytes with plain file I/O in the same
// run. Offscreen.
#include "../app/tests/HostileContent.h"
#include "AppServices.h"
#include "Conversation.h"
#include "KMemoView.h"
#include "Messenger.h"
#include "umessage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 10000;
constexpr int kEdge = 100; // lines at each end compared

// The application, and a run's core on loopback whose conversations the chat windows show.
struct Run {
    QTemporaryDir folder;
    LoggingUserInterface ui;
    std::unique_ptr<TMessenger> core;
};

Run& app() {
    static int argc = 1;
    static char name[] = "bench_chatlog";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> a;
    static Run run;
    if (!a) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        a = std::make_unique<QApplication>(argc, argv);
        AppServices s;
        s.world.ui = std::shared_ptr<UserInterface>(&run.ui, [](UserInterface*) {});
        s.world.clock = [] { return QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)); };
        s.world.programFolder = run.folder.path() + "/";
        s.config.ports.presencePort = 0;
        s.config.ports.httpPort = 0;
        s.config.ports.bindAddress = QHostAddress("127.0.0.1");
        s.config.ports.broadcast = QHostAddress("127.0.0.1");
        run.core = std::make_unique<TMessenger>(s);
    }
    return run;
}

std::string line(int i) {
    return "第 " + std::to_string(i) + " 行: the quick brown fox jumps over the lazy dog {" +
           std::to_string(i * 7) + "}";
}

double micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_AppendLines(benchmark::State& state) {
    Run& run = app();
    double first = 0, last = 0;
    for (auto _ : state) {
        TConversation c(*run.core, "m", "10.0.0.5", "amy");
        Tfmessage w(c, run.ui);
        w.show();
        QCoreApplication::processEvents();
        std::vector<double> each(kLines);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            w.ShowPeerMessage(line(i));
            QCoreApplication::processEvents();
            each[i] = micros(std::chrono::steady_clock::now() - t0);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        first = last = 0;
        for (int i = 0; i < kEdge; ++i) {
            first += each[i] / kEdge;
            last += each[kLines - kEdge + i] / kEdge;
        }
        w.KMemo1->Clear();
    }
    state.counters["first100_us"] = first;
    state.counters["last100_us"] = last;
    state.counters["last_over_first"] = last / first;
}
BENCHMARK(BM_AppendLines)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// How long one hostile text (HostileContent.h, by index) holds the GUI thread: appended to an open
// chat window until it is painted ("open"), and a hidden window holding it shown until painted
// ("opened").
void BM_HostileText(benchmark::State& state) {
    Run& run = app();
    const HostileText& text = HostileTexts()[size_t(state.range(0))];
    state.SetLabel(text.name);
    double open = 0, opened = 0;
    for (auto _ : state) {
        TConversation shownConversation(*run.core, "m", "10.0.0.5", "p");
        Tfmessage shown(shownConversation, run.ui);
        shown.show();
        QCoreApplication::processEvents();
        auto t0 = std::chrono::steady_clock::now();
        shown.ShowPeerMessage(text.text);
        QCoreApplication::processEvents();
        shown.KMemo1->viewport()->repaint();
        open = micros(std::chrono::steady_clock::now() - t0) / 1000;

        TConversation hiddenConversation(*run.core, "m", "10.0.0.5", "p");
        Tfmessage hidden(hiddenConversation, run.ui);
        hidden.ShowPeerMessage(text.text);
        t0 = std::chrono::steady_clock::now();
        hidden.show();
        QCoreApplication::processEvents();
        hidden.KMemo1->viewport()->repaint();
        opened = micros(std::chrono::steady_clock::now() - t0) / 1000;
        state.SetIterationTime((open + opened) / 1000);
    }
    state.counters["open_ms"] = open;
    state.counters["opened_ms"] = opened;
}
BENCHMARK(BM_HostileText)
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// A memo holding the 10,000 lines, its chat log file, and the same bytes for the raw copy.
struct Log {
    QTemporaryDir dir;
    TKMemo memo;
    QString file = dir.filePath("amy_2026-12-14-09-05-07.rtf");
    QString raw = dir.filePath("raw.rtf");
    QByteArray bytes;
    Log() {
        for (int i = 0; i < kLines; ++i) {
            memo.AddParagraph();
            memo.AddText("amy 2026-12-14 09:05:07", 0x008000, 10);
            memo.AddParagraph();
            memo.AddText("  " + line(i), 0, 11);
        }
        memo.SaveToFile(file);
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        bytes = f.readAll();
    }
};

Log& log() {
    app();
    static Log l;
    return l;
}

void BM_SaveAndReloadLog(benchmark::State& state) {
    Log& l = log();
    for (auto _ : state) {
        l.memo.SaveToFile(l.file);
        TKMemo again;
        again.LoadFromFile(l.file);
        benchmark::DoNotOptimize(again.Contents().Paragraphs.size());
    }
    state.counters["bytes"] = double(l.bytes.size());
}
BENCHMARK(BM_SaveAndReloadLog)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The floor: the same bytes written to a file and read back.
void BM_RawCopyOfTheLog(benchmark::State& state) {
    Log& l = log();
    for (auto _ : state) {
        {
            QFile out(l.raw);
            out.open(QIODevice::WriteOnly | QIODevice::Truncate);
            out.write(l.bytes);
        }
        QFile in(l.raw);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(in.readAll().size());
    }
}
BENCHMARK(BM_RawCopyOfTheLog)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace
