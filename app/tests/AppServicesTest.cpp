#include "AppServices.h"
#include "QtTexts.h"
#include "QtUserInterface.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

using namespace testsupport;

namespace {

// Puts a fake `ifconfig` with the given shell body first on PATH for the test's duration.
class FakeIfconfig {
  public:
    explicit FakeIfconfig(const QByteArray& body) : oldPath_(qgetenv("PATH")) {
        folder_.write("ifconfig", "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(folder_.file("ifconfig"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder_.path().toUtf8() + ":" + oldPath_);
    }
    ~FakeIfconfig() { qputenv("PATH", oldPath_); }

  private:
    TempProgramFolder folder_;
    QByteArray oldPath_;
};

} // namespace

TEST(SystemNetEnv, IfconfigOutputIsAllOfItsStandardOutput) {
    FakeIfconfig fake("echo 'inet 10.0.0.5'; echo 'ether 02:42:ac:11:00:02' ; echo noise >&2");
    EXPECT_EQ(SystemNetEnv().IfconfigOutput(),
              std::optional<std::string>("inet 10.0.0.5\nether 02:42:ac:11:00:02\n"));
}

TEST(SystemNetEnv, IfconfigThatFailsOrHangsGivesNothing) {
    {
        FakeIfconfig fake("echo 'ether 02:42:ac:11:00:02'; exit 1");
        EXPECT_FALSE(SystemNetEnv().IfconfigOutput());
    }
    {
        FakeIfconfig fake("sleep 10");
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(SystemNetEnv(300).IfconfigOutput());
        EXPECT_LT(t.elapsed(), 5000);
    }
    QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    EXPECT_FALSE(SystemNetEnv().IfconfigOutput());
    qputenv("PATH", path);
}

TEST(UserInterfaceLog, EveryBoxQuestionAndBalloonIsOneLine) {
    static QStringList lines;
    lines.clear();
    QLoggingCategory::setFilterRules("corvane.ui.info=true");
    auto old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        if (QString(ctx.category) == "corvane.ui")
            lines << msg;
    });
    LoggingUserInterface ui;
    ui.Message(nullptr, "呢称不能空");
    EXPECT_FALSE(ui.Question(nullptr, "提示", "是否保存会话记录?", "保存", "放弃", false));
    EXPECT_TRUE(ui.Question(nullptr, "提示", "是否清空好友名单?", {}, {}, true));
    ui.Balloon("消息提醒", "bob已经上线了", 1000);
    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules("");
    EXPECT_EQ(lines, (QStringList{"box: 呢称不能空", "ask: 提示: 是否保存会话记录?",
                                  "ask: 提示: 是否清空好友名单?", "balloon: 消息提醒: bob已经上线了"}));
}

TEST(QtUserInterface, ExitQuestionHasSaveAndDiscardWithDiscardTheDefault) {
    QtUserInterface ui;
    QStringList buttons;
    QString def, caption, text;
    bool iconless = false;
    QTimer guard; // never hang on a box that was not found
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(3000);
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        def = box->defaultButton() ? box->defaultButton()->text() : QString();
        caption = box->windowTitle();
        text = box->text();
        iconless = box->icon() == QMessageBox::NoIcon;
        box->defaultButton()->click();
    });
    bool yes = ui.Question(nullptr, "提示", "是否保存会话记录?", "保存", "放弃", false);
    EXPECT_FALSE(yes);
    buttons.sort();
    QStringList want{"保存", "放弃"};
    want.sort();
    EXPECT_EQ(buttons, want);
    EXPECT_EQ(def, "放弃");
    EXPECT_EQ(caption, "提示");
    EXPECT_EQ(text, "是否保存会话记录?");
    EXPECT_TRUE(iconless);
}

// With Qt's translation loaded, as at start-up, the standard buttons speak Chinese; every box is
// wide enough for a title bar that shows its caption.
TEST(QtUserInterface, BoxesHaveChineseButtonsAndRoomForTheirCaption) {
    QTranslator* qt = InstallQtTranslation();
    ASSERT_NE(qt, nullptr) << "qt6-translations-l10n is not installed";
    QtUserInterface ui;
    struct Seen {
        QStringList buttons;
        int width = 0;
    };
    auto answer = [](Seen& seen) {
        QTimer::singleShot(50, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* b : box->buttons())
                seen.buttons << b->text();
            seen.width = box->width();
            box->reject();
        });
    };
    Seen question, message;
    answer(question);
    EXPECT_FALSE(ui.Question(nullptr, "提示", "是否清空好友名单?", {}, {}, true));
    answer(message);
    ui.Message(nullptr, "呢称不能空");
    QCoreApplication::removeTranslator(qt);
    delete qt;
    question.buttons.sort();
    EXPECT_EQ(question.buttons, (QStringList{"否(&N)", "是(&Y)"}));
    EXPECT_EQ(message.buttons, QStringList{"确定"});
    EXPECT_GE(message.width, QFontMetrics(QApplication::font()).horizontalAdvance("Corvane") + 150);
    EXPECT_GE(question.width, 150);
}
