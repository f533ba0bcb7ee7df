// Which scripts the system's fonts show, learnt once per process off the GUI thread. A text in a
// script that needs OpenType shaping makes the layout try every installed font for it, loading each
// on the thread that lays it out, when no font shows it (seconds with many fonts); knowing the
// answer beforehand, the view shows such a text at once, without that search, as the same boxes.
// The thread also reads once the fonts the other scripts fall back to.
#pragma once

#include <QChar>
#include <QString>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

class TShownScripts {
  public:
    // Starts learning (once per process; a second object only waits for the first one's answer).
    TShownScripts();
    // Stops the learning where it is and waits for its thread.
    ~TShownScripts();
    TShownScripts(const TShownScripts&) = delete;
    TShownScripts& operator=(const TShownScripts&) = delete;

    // Whether the answer is there; waits up to ms for it.
    static bool Learnt(int waitMs = 0);
    // Whether some font shows the script; true until learnt.
    static bool Shown(QChar::Script script);

  private:
    void learn();

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The text in pieces of one kind: true where the view may look for a font through every font,
// false for a script no font shows (Common and Inherited characters go with the piece before them).
std::vector<std::pair<QString, bool>> FontSearchRuns(const QString& text);
