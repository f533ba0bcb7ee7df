// Boxes, questions, balloons and dialogs of the windows as lines, for the tests; questions answered
// from a script, the open and save dialogs picking given files; and a launcher that notes what it
// starts.
#pragma once

#include "AppServices.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

// An answer a test gives: true for yes, false for no, or one of TAnswer (Cancel: Escape).
struct Reply {
    Reply(bool yes) : answer(yes ? TAnswer::Yes : TAnswer::No) {}
    Reply(TAnswer a) : answer(a) {}
    TAnswer answer;
};

// Questions are answered from answers (the default button once it is empty).
class RecorderUi : public UserInterface {
  public:
    QStringList lines;
    std::deque<Reply> answers;
    QString buttons;                  // of the last question: "yes/no", the default one marked with "*"
    QString pick;                     // what the one-file open dialog picks
    QString saveAs;                   // what the save dialog picks
    QStringList picks;                // what the dialog of several files picks
    bool tray = true;                 // whether the desktop has a system tray
    std::function<void()> onBalloon;  // after each balloon
    std::function<void()> onQuestion; // while each question is open
    std::function<void(const QString&)> onMessage; // while each box is open
    // Makes the progress window of a file call; unset: the program's own.
    std::function<std::unique_ptr<IProgressView>()> progress;
    QString progressText;                 // what the last progress window said
    std::function<void()> cancelProgress; // its 取消

    // The boxes' texts so far.
    QStringList boxes() const {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith("box: "))
                out << l.mid(5);
        return out;
    }

  protected:
    void doMessage(QWidget*, const QString& text) override {
        lines << "box: " + text;
        if (onMessage)
            onMessage(text);
    }
    TAnswer doQuestion(QWidget*, const QString& caption, const QString& text, const QString& yes,
                       const QString& no, bool defaultYes) override {
        lines << "ask: " + caption + ": " + text;
        buttons = yes + (defaultYes ? "*/" : "/") + no + (defaultYes ? "" : "*");
        if (onQuestion)
            onQuestion();
        if (answers.empty())
            return defaultYes ? TAnswer::Yes : TAnswer::No;
        const TAnswer a = answers.front().answer;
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
        return picks;
    }
    bool doTrayAvailable() const override { return tray; }
    QString doOpenFile(QWidget*, const QString& folder) override {
        lines << "open: " + folder;
        return pick;
    }
    QString doSaveFile(QWidget*, const QString& title, const QString& filter,
                       const QString& suffix) override {
        lines << "save: " + title + ": " + filter + ": " + suffix;
        return saveAs;
    }
    std::unique_ptr<IProgressView> doShowProgress(const QString& text,
                                                  std::function<void()> cancel) override {
        progressText = text;
        cancelProgress = cancel;
        return progress ? progress() : UserInterface::doShowProgress(text, std::move(cancel));
    }
};

// A progress window that shows nothing.
class NoProgress : public IProgressView {
  public:
    void SetProgress(int64_t, int64_t) override {}
};

class FakeLauncher : public Launcher {
  public:
    bool works = true;
    QStringList calls;
    bool StartDetached(const QString& program, const QStringList& args) override {
        calls << program + " " + args.join(' ');
        return works;
    }
    bool OpenFile(const QString& path) override {
        calls << "open " + path;
        return opens;
    }
    bool opens = true; // OpenFile
};
