// The first text a chat memo shows in a run, each in a fresh process of this program: a greeting in
// thirty scripts, after the start-up learnt what the fonts show (as the program does) and without
// it; the floor is a first text of Latin letters only, in the same run. Offscreen; the time from
// appending the text to its paint.
#include "../app/tests/probe/FirstText.h"
#include "ShownScripts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char* const kLatin = "Hello and good morning, how are you today";
const char* const kChild = "CORVANE_BENCH_FIRST_TEXT"; // "mixed", "mixed-learnt" or "latin"

char* self = nullptr;

// In the child: the text shown once, its time printed.
int child(const char* what) {
    int argc = 1;
    char* argv[] = {self, nullptr};
    QApplication app(argc, argv);
    const bool learn = std::strcmp(what, "mixed-learnt") == 0;
    std::unique_ptr<TShownScripts> scripts;
    if (learn) {
        scripts = std::make_unique<TShownScripts>();
        TShownScripts::Learnt(20000);
    }
    std::printf("%lld\n", static_cast<long long>(FirstTextNs(std::strcmp(what, "latin") == 0 ? kLatin : kManyScripts)));
    return 0;
}

void firstText(benchmark::State& state, const char* what) {
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChild, what);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QString::fromLocal8Bit(self), {});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(p.readAllStandardOutput().trimmed().toDouble() / 1e9);
    }
}

BENCHMARK_CAPTURE(firstText, LatinFloor, "latin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(firstText, MixedLearnt, "mixed-learnt")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(firstText, MixedNotLearnt, "mixed")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    self = argv[0];
    if (const char* what = std::getenv(kChild))
        return child(what);
    int qargc = 1;
    QCoreApplication app(qargc, argv); // for QProcess
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
