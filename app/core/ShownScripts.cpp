/*
 * Learns, on one background thread per process, which OpenType-shaped scripts no installed font
 * covers. The thread gathers every family's writing systems, marks the uncovered scripts in
 * unshown, and then sets learnt under the mutex and wakes any waiters. Readers check learnt with
 * acquire ordering before they read unshown. After publishing, the thread lays out a few letters
 * of each remaining script, so that their fallback fonts are loaded. FontSearchRuns splits a text
 * by that answer.
 */
#include "ShownScripts.h"

#include "AppLog.h"

#include <QFont>
#include <QFontDatabase>
#include <QSet>
#include <QTextLayout>

#include <array>
#include <condition_variable>
#include <mutex>

namespace {

// The scripts whose text the layout shows only from a font with OpenType tables for them, and the
// writing system a font says it covers them with.
struct OpenTypeScript {
    QChar::Script script;
    QFontDatabase::WritingSystem writingSystem;
};
constexpr OpenTypeScript kOpenTypeScripts[] = {
    {QChar::Script_Syriac, QFontDatabase::Syriac},       {QChar::Script_Thaana, QFontDatabase::Thaana},
    {QChar::Script_Devanagari, QFontDatabase::Devanagari}, {QChar::Script_Bengali, QFontDatabase::Bengali},
    {QChar::Script_Gurmukhi, QFontDatabase::Gurmukhi},   {QChar::Script_Gujarati, QFontDatabase::Gujarati},
    {QChar::Script_Oriya, QFontDatabase::Oriya},         {QChar::Script_Tamil, QFontDatabase::Tamil},
    {QChar::Script_Telugu, QFontDatabase::Telugu},       {QChar::Script_Kannada, QFontDatabase::Kannada},
    {QChar::Script_Malayalam, QFontDatabase::Malayalam}, {QChar::Script_Sinhala, QFontDatabase::Sinhala},
    {QChar::Script_Khmer, QFontDatabase::Khmer},         {QChar::Script_Nko, QFontDatabase::Nko},
};

// Letters of a script the warm-up lays out.
constexpr int kSampleLetters = 3;

// Set by the first constructor, so only one thread ever learns.
std::atomic<bool> started{false};
std::atomic<bool> learnt{false};
std::array<bool, QChar::ScriptCount> unshown{}; // written before learnt, read after it
// Used only by Learnt's waits. learnt is stored while this mutex is held, so a waiter between its
// check and its sleep cannot miss the notification.
std::mutex learntMutex;
std::condition_variable learntChanged;

bool scripted(QChar::Script s) {
    return s != QChar::Script_Common && s != QChar::Script_Inherited && s != QChar::Script_Unknown;
}

// A few letters of every script Unicode has, in one pass over the code points.
std::array<QString, QChar::ScriptCount> sampleLetters() {
    std::array<QString, QChar::ScriptCount> out;
    std::array<int, QChar::ScriptCount> count{};
    for (char32_t cp = 0x21; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points are not characters, so the loop jumps past them to the first code
        // point after them.
        if (cp == 0xD800)
            cp = 0xE000; // no surrogates
        const QChar::Script s = QChar::script(cp);
        // Takes the first kSampleLetters letters of each script, in code-point order.
        if (scripted(s) && count[size_t(s)] < kSampleLetters && QChar::isLetter(cp)) {
            ++count[size_t(s)];
            out[size_t(s)] += QString::fromUcs4(&cp, 1);
        }
    }
    return out;
}

} // namespace

TShownScripts::TShownScripts() {
    // A later object starts no thread, so its destructor has nothing to join. If the learning
    // thread is stopped before it publishes, learnt stays false and every script keeps counting as
    // shown.
    if (started.exchange(true))
        return; // another object learns, or learnt, for the process
    thread_ = std::thread([this] { learn(); });
}

TShownScripts::~TShownScripts() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void TShownScripts::learn() {
    QSet<int> covered;
    // stop_ is checked once per family, so a stop takes effect within one family's query.
    for (const QString& family : QFontDatabase::families()) {
        if (stop_)
            return;
        for (QFontDatabase::WritingSystem ws : QFontDatabase::writingSystems(family))
            covered.insert(ws);
    }
    QStringList none;
    for (const OpenTypeScript& s : kOpenTypeScripts)
        if (!covered.contains(s.writingSystem)) {
            // Written before the release store of learnt; nothing writes it afterwards.
            unshown[size_t(s.script)] = true;
            none << QFontDatabase::writingSystemName(s.writingSystem);
        }
    {
        std::lock_guard lock(learntMutex);
        learnt.store(true, std::memory_order_release);
    }
    learntChanged.notify_all();
    if (!none.isEmpty())
        qCInfo(lcApp).noquote() << "no font shows" << none.join(", ") << "text: it is shown as boxes";
    // The fonts the other scripts fall back to, found and read once here.
    const std::array<QString, QChar::ScriptCount> samples = sampleLetters();
    const QFont font;
    for (size_t s = 0; s < samples.size(); ++s) {
        if (stop_)
            return;
        // Unshown scripts are skipped, because laying them out would start the slow search through
        // every font.
        if (samples[s].isEmpty() || unshown[s])
            continue;
        // Only the layout's side effect matters, which is finding and loading the fallback font;
        // the result is discarded.
        QTextLayout layout(samples[s], font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    }
}

bool TShownScripts::Learnt(int waitMs) {
    // With no wait, or once learnt, this answers without locking.
    if (learnt.load(std::memory_order_acquire) || waitMs <= 0)
        return learnt.load(std::memory_order_acquire);
    std::unique_lock lock(learntMutex);
    // On timeout, wait_for returns the predicate's value, so an answer that arrives late still
    // counts.
    return learntChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                                  [] { return learnt.load(std::memory_order_acquire); });
}

bool TShownScripts::Shown(QChar::Script script) {
    // A script value outside the table counts as shown.
    return !learnt.load(std::memory_order_acquire) || size_t(script) >= unshown.size() ||
           !unshown[size_t(script)];
}

// Starts in a searchable piece and switches kind at each scripted character whose Shown value
// differs. If Tamil is unshown, "ab" + "த" + "c" gives ("ab", true), ("த", false), ("c", true).
std::vector<std::pair<QString, bool>> FontSearchRuns(const QString& text) {
    std::vector<std::pair<QString, bool>> runs;
    bool search = true;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode();
        const QChar::Script s = QChar::script(cp);
        if (scripted(s) && TShownScripts::Shown(s) != search) {
            if (i > start)
                runs.emplace_back(text.mid(start, i - start), search);
            start = i;
            search = !search;
        }
        i += pair ? 2 : 1;
    }
    // An empty text yields one empty searchable piece, and a text that starts unshown yields no
    // empty leading piece.
    if (text.size() > start || runs.empty())
        runs.emplace_back(text.mid(start), search);
    return runs;
}
