/*
 * Tests the chat log viewer Tfchatlog against a temporary program folder. Each test writes RTF
 * logs (logOf through SaveToRTF) or raw bytes under chatlog/, builds the viewer with a RecorderUi
 * whose lines collect the message boxes shown, and calls FormActivate to fill TreeView1. It then
 * selects nodes and compares KMemo1's contents with a freshly built logOf. Files must exist before
 * FormActivate, and a node must be current before TreeView1Click, since the click loads whatever
 * item is current.
 */
#include "KMemo.h"
#include "KMemoView.h"
#include "RecorderUi.h"
#include "TestSupport.h"
#include "uchatlog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <set>
#include <utility>

using namespace testsupport;

namespace {

// Two paragraphs: a header of nickname and a fixed timestamp in one colour and size, then the text
// indented by two spaces in another. Building the same arguments twice yields equal documents,
// which is what the EXPECT_EQ on Contents relies on.
TKMemoDocument logOf(const std::string& nickname, const std::string& text) {
    TKMemoDocument doc;
    doc.AddParagraph();
    doc.AddBlock(TKMemoTextBlock{nickname + " 2026-12-14 09:05:07", 0x008000, 10});
    doc.AddParagraph();
    doc.AddBlock(TKMemoTextBlock{"  " + text, 0x000000, 11});
    return doc;
}

class ChatLogViewerTest : public ::testing::Test {
  protected:
    TempProgramFolder folder;
    // Shared with the viewer by reference; tests read ui->lines to see which boxes, if any, were
    // shown.
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();

    void file(const QString& name, const QByteArray& bytes) {
        // Creates every missing parent folder first, so nested names such as a/b/c.rtf can be
        // written.
        QDir().mkpath(QFileInfo(folder.file("chatlog/" + name)).path());
        folder.write("chatlog/" + name, bytes);
    }
    void log(const QString& name, const TKMemoDocument& doc) {
        file(name, QByteArray::fromStdString(SaveToRTF(doc)));
    }

    // (parent text, text) of every node.
    static std::set<std::pair<QString, QString>> nodes(QTreeWidget* tree) {
        std::set<std::pair<QString, QString>> out;
        // std::function rather than auto, so the lambda can call itself on each child. Top-level
        // nodes get an empty parent text. Parents are told apart by text alone, so a pair such as
        // {"b", "c.rtf"} does not say which b; the first test checks depth separately through
        // find.
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* n,
                                                                         const QString& up) {
            out.insert({up, n->text(0)});
            for (int i = 0; i < n->childCount(); ++i)
                walk(n->child(i), n->text(0));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), "");
        return out;
    }
    // The node of a path below chatlog/.
    QTreeWidgetItem* find(QTreeWidget* tree, const QString& name) const {
        // The "*" wildcard with MatchRecursive returns every node at any depth. Each one is
        // matched by the full path ChatLogPath gives it, not by its text, so equal names in
        // different folders stay distinct.
        for (QTreeWidgetItem* n : tree->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive))
            if (ChatLogPath(n) == folder.file("chatlog/" + name))
                return n;
        return nullptr;
    }
};

} // namespace

// Expected rules: only lowercase .rtf files appear, together with every visible folder, including
// an empty one. Dotted names, *_files and *_Attachments folders, .RTF, .txt and a bare "rtf" are
// left out.
TEST_F(ChatLogViewerTest, TreeListsLogsAndFoldersAsTheyLieAndSkipsTheRest) {
    log("Ann/Ann_2026-12-14-09-05-07.rtf", logOf("Ann", "hi"));
    log("root.rtf", logOf("Bob", "top"));
    log("a/b/c.rtf", logOf("C", "deep"));
    file(".hidden.rtf", "{\\rtf1}");
    file("Ann/.old.rtf", "{\\rtf1}");
    file(".git/x.rtf", "{\\rtf1}");
    file("pics_files/x.rtf", "{\\rtf1}");
    file("x_Attachments/y.rtf", "{\\rtf1}");
    file("Ann/UPPER.RTF", "{\\rtf1}");
    file("Ann/notes.txt", "text");
    file("Ann/rtf", "no dot");
    QDir().mkpath(folder.file("chatlog/Empty"));
    // The symbolic link points back at chatlog itself. The wanted set lists "loop" as a node
    // without children, so filling must not descend into it, or it would never end.
    ASSERT_TRUE(QFile::link(folder.file("chatlog"), folder.file("chatlog/a/loop"))); // a loop back up

    Tfchatlog viewer(folder.path(), *ui);
    EXPECT_EQ(viewer.windowTitle(), "会话记录");
    viewer.FormActivate();
    viewer.FormActivate(); // every activation refills; nothing doubles
    const std::set<std::pair<QString, QString>> want{
        {"", "Ann"},      {"Ann", "Ann_2026-12-14-09-05-07.rtf"},
        {"", "root.rtf"}, {"", "a"},
        {"a", "b"},       {"b", "c.rtf"},
        {"a", "loop"},    {"", "Empty"},
    };
    EXPECT_EQ(nodes(viewer.TreeView1), want);
    // The set hides duplicates. The count of four top-level nodes (Ann, root.rtf, a, Empty) is
    // what shows that the second FormActivate cleared the tree instead of adding a second copy.
    EXPECT_EQ(viewer.TreeView1->topLevelItemCount(), 4);
    EXPECT_EQ(find(viewer.TreeView1, "a/b/c.rtf")->parent()->text(0), "b");
}

// No chatlog folder is created at all, so activation must cope with it missing.
TEST_F(ChatLogViewerTest, WithoutTheFolderTheTreeIsEmpty) {
    Tfchatlog viewer(folder.path(), *ui);
    viewer.FormActivate();
    EXPECT_EQ(viewer.TreeView1->topLevelItemCount(), 0);
}

TEST_F(ChatLogViewerTest, ClickOnALogShowsItAndOnAFolderChangesNothing) {
    log("Ann/Ann_2026-12-14-09-05-07.rtf", logOf("Ann", "你好 {hi}"));
    log("root.rtf", logOf("Bob", "top"));
    log("a/b/c.rtf", logOf("C", "deep"));
    // A decoy with the same parent name and file name as a/b/c.rtf. Loading by parent name plus
    // file name would show "Wrong" instead of "deep".
    log("b/c.rtf", logOf("Wrong", "not this one"));
    Tfchatlog viewer(folder.path(), *ui);
    viewer.FormActivate();
    struct Case {
        const char* node;
        TKMemoDocument shown;
    } cases[] = {
        {"Ann/Ann_2026-12-14-09-05-07.rtf", logOf("Ann", "你好 {hi}")},
        {"Ann", logOf("Ann", "你好 {hi}")}, // a folder loads nothing
        {"root.rtf", logOf("Bob", "top")},
        {"a/b/c.rtf", logOf("C", "deep")}, // by its full path, three levels down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        QTreeWidgetItem* node = find(viewer.TreeView1, c.node);
        ASSERT_NE(node, nullptr);
        viewer.TreeView1->setCurrentItem(node);
        viewer.TreeView1Click();
        EXPECT_EQ(viewer.KMemo1->Contents(), c.shown);
    }
    // Neither loading logs nor clicking a folder may show a box.
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(ChatLogViewerTest, CorruptLogShowsAnErrorAndWhatWasRead) {
    std::string rtf = SaveToRTF(logOf("Ann", "kept"));
    // The saved RTF is cut before its last closing brace, so the document is incomplete but its
    // text is still readable.
    file("Ann/cut.rtf", QByteArray::fromStdString(rtf.substr(0, rtf.rfind('}'))));
    file("Ann/junk.rtf", "this is no rtf");
    Tfchatlog viewer(folder.path(), *ui);
    viewer.FormActivate();
    viewer.TreeView1->setCurrentItem(find(viewer.TreeView1, "Ann/cut.rtf"));
    // Emits the signal instead of calling TreeView1Click, so the viewer's own connection to
    // itemClicked is exercised.
    emit viewer.TreeView1->itemClicked(viewer.TreeView1->currentItem(), 0);
    ASSERT_EQ(ui->lines.size(), 1);
    EXPECT_EQ(ui->lines[0], "box: 会话记录读取失败: RTF 文档不完整");
    EXPECT_EQ(viewer.KMemo1->Contents(), logOf("Ann", "kept"));

    viewer.TreeView1->setCurrentItem(find(viewer.TreeView1, "Ann/junk.rtf"));
    emit viewer.TreeView1->itemClicked(viewer.TreeView1->currentItem(), 0);
    // Bytes that are no RTF at all add a second box.
    EXPECT_EQ(ui->lines.size(), 2);
}

TEST_F(ChatLogViewerTest, OpensModallyAndAPictureOpensInTheViewer) {
    QString shown;
    // ShowChatLog runs a modal loop, so the checks must be queued first. This timer fires inside
    // that loop.
    QTimer::singleShot(0, [&] {
        auto* viewer = qobject_cast<Tfchatlog*>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        // Queued before the emit, because the emit opens the picture viewer modally and only
        // returns once that window is closed. This inner timer reads its title and closes it.
        QTimer::singleShot(0, [&] {
            QWidget* pic = QApplication::activeModalWidget();
            ASSERT_NE(pic, nullptr);
            shown = pic->windowTitle();
            pic->close();
        });
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(Qt::red);
        emit viewer->KMemo1->ImageBlockDblClick(picture);
        // Closes the chat log viewer, so ShowChatLog returns and the test can go on.
        viewer->Button1->click();
    });
    ShowChatLog(folder.path(), *ui);
    EXPECT_EQ(shown, "图片");
}

// The memo takes what the user types; nothing is written, and the log loaded stays as it was.
TEST_F(ChatLogViewerTest, TypingIntoALogChangesTheMemoAndWritesNothing) {
    log("Ann/Ann_2026-12-14-09-05-07.rtf", logOf("Ann", "你好"));
    const QString path = folder.file("chatlog/Ann/Ann_2026-12-14-09-05-07.rtf");
    auto read = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = read();
    {
        Tfchatlog viewer(folder.path(), *ui);
        viewer.show();
        viewer.FormActivate();
        viewer.TreeView1->setCurrentItem(find(viewer.TreeView1, "Ann/Ann_2026-12-14-09-05-07.rtf"));
        viewer.TreeView1Click();
        const QString shown = viewer.KMemo1->toPlainText();
        viewer.KMemo1->setFocus();
        QTest::keyClicks(viewer.KMemo1, "typed");
        EXPECT_TRUE(viewer.KMemo1->toPlainText().contains("typed"));
        EXPECT_TRUE(viewer.KMemo1->toPlainText().contains(shown));
        QTest::mouseClick(viewer.Button1, Qt::LeftButton);
    }
    EXPECT_EQ(read(), before);
    // Hidden files are counted too, so a leftover temporary or backup file beside the log would
    // also fail here.
    EXPECT_EQ(QDir(folder.file("chatlog/Ann")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

// Buttons, lines and root lines: a file under a folder has a line beside it, left of its text.
TEST_F(ChatLogViewerTest, TheTreeDrawsItsBranchLines) {
    log("Ann/a.rtf", logOf("Ann", "1"));
    log("Ann/b.rtf", logOf("Ann", "2"));
    log("Bob/c.rtf", logOf("Bob", "3"));
    Tfchatlog viewer(folder.path(), *ui);
    viewer.show();
    viewer.FormActivate();
    QCoreApplication::processEvents();
    QTreeWidget* tree = viewer.TreeView1;
    const QImage img = tree->viewport()->grab().toImage();
    const QColor base = tree->palette().color(QPalette::Base);
    // Pixels that are not the background in the indentation left of a node's text.
    auto marks = [&](const QString& node) {
        const QRect text = tree->visualItemRect(find(tree, node));
        int n = 0;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = 0; x < text.left() - 2; ++x)
                n += img.pixelColor(x, y) != base;
        return n;
    };
    EXPECT_GT(marks("Ann/a.rtf"), 4) << "the line to a file";
    EXPECT_GT(marks("Ann/b.rtf"), 4);
    // The folder row carries both its expand button and its root line, hence the higher threshold.
    EXPECT_GT(marks("Ann"), 10) << "the button and the root line";
}

// The tree is sorted by name, folders first; the arrow keys show each log they reach, and a click on
// a log shows it once.
TEST_F(ChatLogViewerTest, TheTreeIsSortedByNameAndTheArrowKeysShowEachLog) {
    log("Zed/z.rtf", logOf("Zed", "z"));
    log("root.rtf", logOf("Root", "r"));
    log("Ann/b.rtf", logOf("Ann", "b"));
    log("Ann/a.rtf", logOf("Ann", "a"));
    file("Ann/c.rtf", "no rtf");
    log("Bob/c.rtf", logOf("Bob", "c"));
    log("amy/d.rtf", logOf("amy", "d"));
    Tfchatlog viewer(folder.path(), *ui);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.FormActivate();
    QTreeWidget* tree = viewer.TreeView1;
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << tree->topLevelItem(i)->text(0);
    // Folders sort before files, and names compare without case, so "amy" comes before "Ann".
    EXPECT_EQ(top, (QStringList{"amy", "Ann", "Bob", "Zed", "root.rtf"})) << "folders first, case aside";
    QTreeWidgetItem* ann = find(tree, "Ann");
    ASSERT_EQ(ann->childCount(), 3);
    EXPECT_EQ(ann->child(0)->text(0), "a.rtf");
    EXPECT_EQ(ann->child(2)->text(0), "c.rtf");
    EXPECT_TRUE(ui->lines.isEmpty()) << "filling the tree loads nothing";

    tree->setFocus();
    tree->setCurrentItem(ann);
    // From the Ann folder, Down reaches its first child. Changing the current item by keyboard
    // alone must load that log.
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(viewer.KMemo1->Contents(), logOf("Ann", "a"));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(viewer.KMemo1->Contents(), logOf("Ann", "b"));
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(find(tree, "Ann/c.rtf")).center());
    // This click both changes the current item and clicks it, yet only one box is expected: the
    // log is read once.
    EXPECT_EQ(ui->lines.filter("box: 会话记录读取失败").size(), 1);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(find(tree, "Ann/c.rtf")).center());
    EXPECT_EQ(ui->lines.filter("box: 会话记录读取失败").size(), 2)
        << "a click on the current log shows it again";
}
