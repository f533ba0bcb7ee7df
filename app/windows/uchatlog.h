// The chat-log viewer "会话记录": the tree of the chat-log folder and the log chosen in it.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKMemo;
class UserInterface;

// How deep the tree goes below the chat-log folder.
inline constexpr int kMaxLogTreeDepth = 16;

// Adds the entries of folder, sorted by name (folders first), under parent (the top level
// when there is none): every folder whose name neither begins with "." nor ends with "_files" or
// "_Attachments", filled in turn; and, when files are wanted, every other entry whose name does not
// begin with "." and ends with ext (exact case). Symlinked folders are listed but not entered. Each
// node keeps its full path (ChatLogPath).
void FillTree(QTreeWidget* tree, const QString& folder, QTreeWidgetItem* parent, bool files,
              const QString& ext, int depth = 0);
// The full path of a node.
QString ChatLogPath(const QTreeWidgetItem* node);

class Tfchatlog : public QDialog {
    Q_OBJECT
  public:
    // programFolder: the folder whose "chatlog/" it shows (ending in "/").
    Tfchatlog(const QString& programFolder, UserInterface& ui, QWidget* parent = nullptr);

    QTreeWidget* TreeView1;
    TKMemo* KMemo1;
    QPushButton* Button1;

    // program folder + "chatlog/"
    QString Root() const;

    void FormActivate();
    void TreeView1Click();
    void KMemo1BlockDblClick(const QImage& picture);
    void Button1Click();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QString programFolder_;
    UserInterface& ui_;
    bool filling_ = false; // the tree is being filled: its current node is not the user's choice
    QTreeWidgetItem* currentAtPress_ = nullptr; // only compared, never used
};

// A chat-log viewer of the program folder, shown modally and freed when it closes.
void ShowChatLog(const QString& programFolder, UserInterface& ui, QWidget* parent = nullptr);
