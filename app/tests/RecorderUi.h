// Boxes, questions, balloons and dialogs of the windows as lines, for the tests; questions answered
// from a script, the open dialog picking a given file; and a launcher that notes what it starts.
#pragma once

#include "AppServices.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

// Questions are answered from answers (the default button once it is empty).
class RecorderUi : public UserInterface {
  public:
    QStringList lines;
    std::deque<bool> answers;
    QString buttons;                 // of the last question: "yes/no", the default one marked with "*"
    QString pick;                    // what the one-file open dialog picks
    std::function<void()> onBalloon; // after each balloon

  protected:
    void doMessage(QWidget*, const QString& text) override { lines << "box: " + text; }
    bool doQuestion(QWidget*, const QString& caption, const QString& text, const QString& yes,
                    const QString& no, bool defaultYes) override {
        lines << "ask: " + caption + ": " + text;
        buttons = yes + (defaultYes ? "*/" : "/") + no + (defaultYes ? "" : "*");
        if (answers.empty())
            return defaultYes;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void doBalloon(QSystemTrayIcon*, const QString& title, const QString& text, int msecs) override {
        lines << "balloon: " + title + ": " + text;
        EXPECT_EQ(msecs, 1000);
        if (onBalloon)
            onBalloon();
    }
    QStringList doOpenFiles(QWidget*, const QString& title, const QString& folder) override {
        lines << "open: " + title + ": " + folder;
        return {};
    }
    QString doOpenFile(QWidget*, const QString& folder) override {
        lines << "open: " + folder;
        return pick;
    }
};

class FakeLauncher : public Launcher {
  public:
    bool works = true;
    QStringList calls;
    bool StartDetached(const QString& program, const QStringList& args) override {
        calls << program + " " + args.join(' ');
        return works;
    }
};
