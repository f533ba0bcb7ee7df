/*
 * Fills a tree from the chat-log folder each time the dialog is activated, and loads the .rtf log
 * of the chosen node into the memo. FillTree walks the folder recursively and stores each node's
 * full path under kPathRole. ChatLogPath reads that path back, and TreeView1Click uses it to load
 * the log. Two pieces of state decide which tree signals load a log: filling_ and the node that
 * was current at a mouse press. Current-node changes made while filling are ignored. A click loads
 * only when it lands on the node that was already current, because any other click changes the
 * current node and loads through currentItemChanged.
 */
#include "uchatlog.h"

#include "KMemoView.h"
#include "ScopeExit.h"
#include "UserInterface.h"
#include "upic.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 710;
constexpr int kHeight = 389;
constexpr int kTreeWidth = 265;
// Qt::UserRole is the first role free for application data, so the stored path never collides with
// the shown text.
constexpr int kPathRole = Qt::UserRole;

QTreeWidgetItem* addNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text,
                         const QString& path) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, text);
    // The tooltip repeats the name because the tree's fixed width can cut long names off.
    node->setToolTip(0, text);
    node->setData(0, kPathRole, path);
    return node;
}
} // namespace

void FillTree(QTreeWidget* tree, const QString& folder, QTreeWidgetItem* parent, bool files,
              const QString& ext, int depth) {
    // The trailing '/' is added only when missing, so a child's path is always path + name:
    // "chatlog" and entry "a.rtf" give "chatlog/a.rtf".
    const QString path = folder.endsWith('/') ? folder : folder + '/';
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDir::Name | QDir::DirsFirst | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Hidden entries are fetched, but any name beginning with '.' is dropped here, so only
        // hidden entries without a leading dot are shown.
        if (name.startsWith('.'))
            continue;
        if (entry.isDir()) {
            if (name.endsWith("_files") || name.endsWith("_Attachments"))
                continue;
            // With kMaxLogTreeDepth at 16, the call at depth 15 still lists its folders but enters
            // none, since 16 < 16 fails, so their contents stay out of the tree.
            QTreeWidgetItem* node = addNode(tree, parent, name, path + name);
            // A symlinked folder could lead back up the tree: it is shown, not entered.
            if (!entry.isSymLink() && depth + 1 < kMaxLogTreeDepth)
                FillTree(tree, path + name, node, files, ext, depth + 1);
        } else if (files && name.endsWith(ext)) {
            addNode(tree, parent, name, path + name);
        }
    }
}

QString ChatLogPath(const QTreeWidgetItem* node) {
    return node ? node->data(0, kPathRole).toString() : QString();
}

Tfchatlog::Tfchatlog(const QString& programFolder, UserInterface& ui, QWidget* parent)
    : QDialog(parent), programFolder_(programFolder), ui_(ui) {
    setWindowTitle(QStringLiteral("会话记录"));
    TreeView1 = new QTreeWidget(this);
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(true);
    // Buttons and lines of every branch, the top level's too: a style that draws them.
    if (QStyle* lines = QStyleFactory::create(QStringLiteral("Windows"))) {
        // Parented to the tree, the style object is freed with it; if the style cannot be created,
        // the default style stays.
        lines->setParent(TreeView1);
        TreeView1->setStyle(lines);
    }
    TreeView1->setFixedWidth(kTreeWidth);
    KMemo1 = new TKMemo(this);
    KMemo1->document()->setDocumentMargin(5);
    KMemo1->setReadOnly(false); // the user may type into a log; nothing here saves it
    Button1 = new QPushButton(QStringLiteral("关闭"), this);
    auto* panes = new QHBoxLayout;
    panes->addWidget(TreeView1);
    panes->addWidget(KMemo1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes, 1);
    layout->addWidget(Button1, 0, Qt::AlignRight);
    // A log is shown when its node is chosen, by a click or by the arrow keys; a click on the node
    // that was current already shows it again.
    TreeView1->viewport()->installEventFilter(this);
    // A click on a different node has already loaded that node through currentItemChanged, so only
    // a click on the node current at the press loads here, and no click loads twice.
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item == currentAtPress_)
            Guarded(ui_, this, [this] { TreeView1Click(); })();
    });
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
                // now is null once the tree is cleared; while filling_ is set, the current-node
                // changes made by clear and FillTree load nothing.
                if (now && !filling_)
                    Guarded(ui_, this, [this] { TreeView1Click(); })();
            });
    connect(KMemo1, &TKMemo::ImageBlockDblClick, this, [this](const QImage& picture) {
        Guarded(ui_, this, [this, picture] { KMemo1BlockDblClick(picture); })();
    });
    connect(Button1, &QPushButton::clicked, this, Guarded(ui_, this, [this] { Button1Click(); }));
    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

QString Tfchatlog::Root() const {
    // programFolder_ must end in '/', or "chatlog/" is glued onto the folder's last name, as in
    // "progchatlog/".
    return programFolder_ + "chatlog/";
}

bool Tfchatlog::eventFilter(QObject* watched, QEvent* e) {
    if (watched == TreeView1->viewport() && e->type() == QEvent::MouseButtonPress)
        currentAtPress_ = TreeView1->currentItem();
    return QDialog::eventFilter(watched, e);
}

bool Tfchatlog::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        Guarded(ui_, this, [this] { FormActivate(); })();
    return QDialog::event(e);
}

// Every activation, also the return from the picture viewer, shows the folder as it is now.
void Tfchatlog::FormActivate() {
    filling_ = true;
    // filling_ is reset on every way out, also when FillTree throws.
    ScopeExit filled{[this] { filling_ = false; }};
    // clear deletes every item, so the recorded node is dropped too; otherwise a new item at a
    // reused address could make a first click count as a repeat.
    currentAtPress_ = nullptr;
    TreeView1->clear();
    FillTree(TreeView1, Root(), nullptr, true, ".rtf");
    // Rebuilding collapses the tree, so every branch is opened again.
    TreeView1->expandAll();
}

void Tfchatlog::TreeView1Click() {
    const QString path = ChatLogPath(TreeView1->currentItem());
    // The extension check alone would accept a folder named "x.rtf", so folders are rejected by
    // isDir; an empty path comes from a null current node.
    if (path.isEmpty() || !path.endsWith(".rtf") || QFileInfo(path).isDir())
        return;
    try {
        KMemo1->LoadFromFile(path);
    } catch (const std::exception& e) {
        // A log that cannot be read or parsed: the memo shows what was read, the box says why.
        ui_.Message(this, QStringLiteral("会话记录读取失败: ") + QString::fromUtf8(e.what()));
    }
    // This check sits outside the try, so it runs whether or not loading threw.
    if (KMemo1->SkippedPictures() > 0)
        ui_.Message(this, QStringLiteral("会话记录中的图片过多, %1 张图片未显示, 双击可查看")
                              .arg(KMemo1->SkippedPictures()));
}

void Tfchatlog::KMemo1BlockDblClick(const QImage& picture) {
    ShowPicture(ui_, this, picture);
}

void Tfchatlog::Button1Click() {
    close();
}

void ShowChatLog(const QString& programFolder, UserInterface& ui, QWidget* parent) {
    // A stack object: exec blocks until the dialog closes, and the dialog is destroyed when this
    // function returns.
    Tfchatlog viewer(programFolder, ui, parent);
    viewer.exec();
}
