/*
 * Tests the program's system and user-interface services: `SystemNetEnv` running whatever
 * `ifconfig` comes first on PATH, the logging interface writing one log line per box, question or
 * balloon, the Qt message boxes' buttons, default, caption, width and wrapping, `Guarded`'s
 * failure text, and the file dialog under the Chinese locale. A test that shows a modal box first
 * schedules a single-shot timer and then makes the blocking call. The box's modal loop runs that
 * timer, whose handler records what the box shows and closes it, so the call returns. PATH, the
 * message handler, the logging rules, the translator and the default locale are each put back by
 * the test that changed them.
 */
#include "AppServices.h"
#include "QtTexts.h"
#include "QtUserInterface.h"
#include "RecorderUi.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <map>

using namespace testsupport;

namespace {

// Puts a fake `ifconfig` with the given shell body first on PATH for the test's duration.
class FakeIfconfig {
  public:
    // `folder_` is declared first, so it exists before PATH is saved. The script is made
    // owner-executable, and its folder is put ahead of the old PATH so it shadows any system
    // `ifconfig`.
    explicit FakeIfconfig(const QByteArray& body) : oldPath_(qgetenv("PATH")) {
        folder_.write("ifconfig", "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(folder_.file("ifconfig"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder_.path().toUtf8() + ":" + oldPath_);
    }
    // Runs at the end of scope even when an expectation fails, which lets one test use several
    // fakes in nested blocks.
    ~FakeIfconfig() { qputenv("PATH", oldPath_); }

  private:
    TempProgramFolder folder_;
    QByteArray oldPath_;
};

} // namespace

TEST(SystemNetEnv, IfconfigOutputIsAllOfItsStandardOutput) {
    // The text written to stderr must not show up, and both stdout lines keep their newlines.
    FakeIfconfig fake("echo 'inet 10.0.0.5'; echo 'ether 02:42:ac:11:00:02' ; echo noise >&2");
    EXPECT_EQ(SystemNetEnv().IfconfigOutput(),
              std::optional<std::string>("inet 10.0.0.5\nether 02:42:ac:11:00:02\n"));
}

TEST(SystemNetEnv, IfconfigThatFailsOrHangsGivesNothing) {
    {
        // A non-zero exit gives nothing, even though the script already wrote a line.
        FakeIfconfig fake("echo 'ether 02:42:ac:11:00:02'; exit 1");
        EXPECT_FALSE(SystemNetEnv().IfconfigOutput());
    }
    {
        FakeIfconfig fake("sleep 10");
        QElapsedTimer t;
        t.start();
        // With 300 passed to the constructor, the hanging script must be given up on: the bound of
        // 5000 ms is half the script's 10-second sleep.
        EXPECT_FALSE(SystemNetEnv(300).IfconfigOutput());
        EXPECT_LT(t.elapsed(), 5000);
    }
    QByteArray path = qgetenv("PATH");
    // No `ifconfig` can be found at all. No fake owns PATH here, so it is restored by hand.
    qputenv("PATH", "/nonexistent");
    EXPECT_FALSE(SystemNetEnv().IfconfigOutput());
    qputenv("PATH", path);
}

TEST(UserInterfaceLog, EveryBoxQuestionAndBalloonIsOneLine) {
    // The handler is a lambda without captures, so it can be passed as a plain function pointer
    // and can only reach a static. `clear()` drops lines left by an earlier run in the same
    // process.
    static QStringList lines;
    lines.clear();
    // Info messages of the category are filtered out unless this rule turns them on.
    QLoggingCategory::setFilterRules("corvane.ui.info=true");
    auto old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        if (QString(ctx.category) == "corvane.ui")
            lines << msg;
    });
    LoggingUserInterface ui;
    ui.Message(nullptr, "呢称不能空");
    // The logging interface shows no box, so the expectations depend on the last argument: false
    // gives No and true gives Yes.
    EXPECT_EQ(ui.Question(nullptr, "提示", "是否保存会话记录?", "保存", "放弃", false), TAnswer::No);
    EXPECT_EQ(ui.Question(nullptr, "提示", "是否清空好友名单?", {}, {}, true), TAnswer::Yes);
    ui.Balloon("消息提醒", "bob已经上线了", 1000);
    // Both the handler and the rules are restored before checking, so later tests log as usual.
    qInstallMessageHandler(old);
    QLoggingCategory::setFilterRules("");
    EXPECT_EQ(lines, (QStringList{"box: 呢称不能空", "ask: 提示: 是否保存会话记录?",
                                  "ask: 提示: 是否清空好友名单?", "balloon: 消息提醒: bob已经上线了"}));
}

// The exit's question: 保存 and 放弃, 放弃 the default, no icon. Enter takes the default, and only
// the buttons answer: Escape and the window's close button answer neither.
TEST(QtUserInterface, ExitQuestionHasSaveAndDiscardWithDiscardTheDefault) {
    // Each case pairs an action on the box with the answer `Question` must return for it.
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> act;
        TAnswer answer;
    } cases[] = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, TAnswer::No},
        {"Save",
         [](QMessageBox& box) {
             for (QAbstractButton* b : box.buttons())
                 if (b->text() == "保存")
                     b->click();
         },
         TAnswer::Yes},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, TAnswer::Cancel},
        {"CloseButton", [](QMessageBox& box) { box.close(); }, TAnswer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QtUserInterface ui;
        QStringList buttons;
        QString def, caption, text;
        bool iconless = false;
        // If the probe below finds no box, its ASSERT only leaves the lambda; after 3 s this guard
        // hides whatever modal widget is up so `Question` can return.
        QTimer guard; // never hang on a box that was not found
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->hide();
        });
        guard.start(3000);
        // Scheduled before `Question`, so it fires inside the box's modal loop while the box is
        // showing.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons())
                if (b->isVisible())
                    buttons << b->text();
            // Null when the box has no default button, which gives an empty text.
            def = box->defaultButton() ? box->defaultButton()->text() : QString();
            caption = box->windowTitle();
            text = box->text();
            iconless = box->icon() == QMessageBox::NoIcon;
            c.act(*box);
        });
        EXPECT_EQ(ui.Question(nullptr, "提示", "是否保存会话记录?", "保存", "放弃", false), c.answer);
        EXPECT_EQ(buttons, (QStringList{"保存", "放弃"}));
        EXPECT_EQ(def, "放弃");
        EXPECT_EQ(caption, "提示");
        EXPECT_EQ(text, "是否保存会话记录?");
        EXPECT_TRUE(iconless);
    }
}

// With Qt's translation loaded, as at start-up, the standard buttons speak Chinese; every box is
// wide enough for a title bar that shows its caption.
TEST(QtUserInterface, BoxesHaveChineseButtonsAndRoomForTheirCaption) {
    // Returns null when Qt's translation files are missing; the test owns the translator, and
    // removes and deletes it at the end.
    QTranslator* qt = InstallQtTranslation();
    ASSERT_NE(qt, nullptr) << "qt6-translations-l10n is not installed";
    QtUserInterface ui;
    struct Seen {
        QStringList buttons;
        int width = 0;
    };
    // Each call schedules one probe for the next box: it records the visible buttons and the
    // width, then rejects, which answers the question with Cancel.
    auto answer = [](Seen& seen) {
        QTimer::singleShot(50, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* b : box->buttons())
                if (b->isVisible())
                    seen.buttons << b->text();
            seen.width = box->width();
            box->reject();
        });
    };
    Seen question, message;
    answer(question);
    EXPECT_EQ(ui.Question(nullptr, "提示", "是否清空好友名单?", {}, {}, true), TAnswer::Cancel);
    answer(message);
    ui.Message(nullptr, "呢称不能空");
    QCoreApplication::removeTranslator(qt);
    delete qt;
    // Sorted, so the check does not depend on the order the platform lays the buttons out in.
    question.buttons.sort();
    EXPECT_EQ(question.buttons, (QStringList{"否(&N)", "是(&Y)"}));
    EXPECT_EQ(message.buttons, QStringList{"确定"});
    // The message box must be at least 150 pixels wider than the caption's text, which leaves room
    // for the title bar's own buttons.
    EXPECT_GE(message.width, QFontMetrics(QApplication::font()).horizontalAdvance("Corvane") + 150);
    EXPECT_GE(question.width, 150);
}

// A box shows all of its text: it grows to a line that is wider than its caption, and a longer text
// wraps at a width that stays well inside the screen; every line of it fits the label.
TEST(QtUserInterface, BoxesGrowToTheirTextAndWrapALongOne) {
    // `once` fits on one line. `longer` repeats a sentence 12 times, so it is long enough that it
    // must wrap.
    const QString once = QStringLiteral("程序已经在运行,请在系统托盘中打开界面!");
    QString longer;
    for (int i = 0; i < 12; ++i)
        longer += QStringLiteral("会话记录 chatlog/朋友%1 未能保存: 磁盘已满。").arg(i);
    for (const QString& text : {once, longer}) {
        SCOPED_TRACE(text.toStdString());
        QtUserInterface ui;
        QSize box, label;
        int labelHeightNeeded = 0;
        QTimer::singleShot(50, [&] {
            auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!b)
                return;
            auto* l = b->findChild<QLabel*>("qt_msgbox_label");
            box = b->size();
            label = l->size();
            // A wrapped label's needed height depends on its width, so `heightForWidth` is asked;
            // an unwrapped label's height comes from its size hint.
            labelHeightNeeded = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
            b->reject();
        });
        ui.Message(nullptr, text);
        const int advance = QFontMetrics(QApplication::font()).horizontalAdvance(text);
        if (text == once) {
            EXPECT_GE(label.width(), advance) << "one line, all of it";
        } else {
            EXPECT_LT(box.width(), 800) << "a long text wraps";
            // More than two lines' height shows that the text did wrap.
            EXPECT_GT(labelHeightNeeded, QFontMetrics(QApplication::font()).height() * 2);
        }
        EXPECT_GE(label.height(), labelHeightNeeded) << "every line shows";
    }
}

// A failure of the program's own says its Chinese text; one of the system's or a library's comes
// after a Chinese sentence.
TEST(UserInterfaceLog, AFailureInABoxIsToldInChinese) {
    RecorderUi ui;
    // The callable returned by `Guarded` is run at once. Its exception turns into a box: the
    // program's own Chinese text is shown as is, and the library's English text comes after "操作失败:
    // ".
    Guarded(ui, nullptr, [] { throw Exception("无法创建文件夹 \"/x/\""); })();
    Guarded(ui, nullptr, [] { throw Exception("Stream write error"); })();
    EXPECT_EQ(ui.lines, (QStringList{"box: 无法创建文件夹 \"/x/\"", "box: 操作失败: Stream write error"}));
}

// With the program's locale (zh_CN under a system locale that is not Chinese) and Qt's translation,
// as at start-up, the program's file dialog writes sizes, file types and dates in Chinese, as the
// program writes the sizes it shows.
TEST(QtUserInterface, FileDialogsShowSizesTypesAndDatesInChinese) {
    // The current default locale is saved so the end of the test can restore it.
    const QLocale before;
    const QLocale chosen = InstallChineseLocale();
    // zh_CN is expected only when the system locale is not Chinese; a Chinese system locale may be
    // kept as it is.
    if (QLocale::system().language() != QLocale::Chinese) {
        EXPECT_EQ(chosen.name(), "zh_CN");
    }
    EXPECT_EQ(QLocale().name(), chosen.name());
    QTranslator* qt = InstallQtTranslation();
    ASSERT_NE(qt, nullptr) << "qt6-translations-l10n is not installed";
    TempProgramFolder folder;
    folder.write("empty.txt", "");
    // 3 << 20 is 3,145,728 bytes (3 MiB), so its size is written in a larger unit than bytes.
    folder.write("data.bin", QByteArray(3 << 20, '\0'));
    QDir().mkpath(folder.file("sub"));
    // Columns 1 to 3 of the dialog's model hold the size, the type and the date.
    std::map<QString, QStringList> rows; // name -> size, type, date
    QString title;
    // Polls every 20 ms, because the file model fills in the background. It stops once all 3 rows
    // are read or after 200 ticks (about 4 s); the tick count is kept in a dynamic property of the
    // timer.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        QAbstractProxyModel* model = dialog->proxyModel();
        auto* files = dialog->findChild<QFileSystemModel*>();
        ASSERT_TRUE(model && files);
        // The folder's index in the file model is mapped through the proxy, so the rows are read
        // as the dialog shows them.
        const QModelIndex root = model->mapFromSource(files->index(folder.path()));
        for (int r = 0; r < model->rowCount(root); ++r) {
            QStringList cells;
            for (int c = 1; c <= 3; ++c)
                cells << model->index(r, c, root).data().toString();
            rows[model->index(r, 0, root).data().toString()] = cells;
        }
        // Rejecting makes `OpenFile` return an empty string, which is checked below.
        if (rows.size() == 3 || guard.property("ticks").toInt() > 200)
            dialog->reject();
        guard.setProperty("ticks", guard.property("ticks").toInt() + 1);
    });
    guard.start(20);
    QtUserInterface ui;
    EXPECT_EQ(ui.OpenFile(nullptr, folder.path()), QString());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(title, "打开");
    EXPECT_EQ(rows["empty.txt"][0], QLocale().formattedDataSize(0));
    EXPECT_EQ(rows["data.bin"][0], QLocale().formattedDataSize(3 << 20));
    // An empty file's size must not fall back to the English word "bytes".
    EXPECT_FALSE(rows["empty.txt"][0].contains("bytes")) << rows["empty.txt"][0].toStdString();
    EXPECT_EQ(rows["sub"][1], "文件夹");
    EXPECT_EQ(rows["data.bin"][1], "未知");
    EXPECT_EQ(rows["empty.txt"][1], "纯文本文档");
    for (const auto& [name, cells] : rows)
        EXPECT_FALSE(cells[2].contains(QRegularExpression("[A-Za-z]"))) << cells[2].toStdString();
    QCoreApplication::removeTranslator(qt);
    delete qt;
    // The translator is already removed, so restoring the default locale leaves later tests as
    // they were before.
    QLocale::setDefault(before);
}
