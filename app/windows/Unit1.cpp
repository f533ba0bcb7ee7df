#include "Unit1.h"

#include "GridRows.h"
#include "Messenger.h"
#include "ScopeExit.h"
#include "SysUtils.h"
#include "TableModel.h"
#include "WindowFront.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The friend rows as the grid colours them: grey text while offline, a yellow row while unread.
class FriendColours : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* rows = static_cast<const TableModel*>(sourceModel());
        if (role == Qt::ForegroundRole) {
            const QVariant st = rows->value(index.row(), "status");
            if (!st.isValid() || st.toInt() == 0)
                return QColor(0xD1, 0xD1, 0xD1);
            return {};
        }
        if (role == Qt::BackgroundRole) {
            const QVariant c = rows->value(index.row(), "count");
            return c.isValid() && c.toInt() > 0 ? QColor(0xFF, 0xFF, 0x00) : QColor(Qt::white);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

QIcon ProgramIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2e, 0x7d, 0xd2));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("C"));
    return QIcon(pm);
}

TForm1::TForm1(TMessenger& core, QWidget* parent) : QWidget(parent), core_(core) {
    buildWindow();
    // FormCreate's steps of the window; the core has taken the rest.
    myip->setText(QStringLiteral("我的IP地址:") + QString::fromStdString(core_.Identity().ip));
    // Shown whether or not a tray exists yet: Qt puts the icon there when one comes. Without one,
    // closing and hiding the window minimise it, so that it can come back.
    TrayIcon_chat->show();
    if (!core_.Ui().TrayAvailable())
        qCWarning(lcApp).noquote() << "no system tray: closing or hiding the main window minimises it";
}

TForm1::~TForm1() = default;

void TForm1::buildWindow() {
    setWindowTitle(QStringLiteral("Corvane"));
    // A dialog-style frame: a title and a close button, no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    myip = new QLabel(QStringLiteral("我的IP地址:"), this);
    Label4 = new QLabel(QStringLiteral("我的昵称"), this);
    edt_myname = new QLineEdit(this);
    btn_savename = new QPushButton(QStringLiteral("保存"), this);

    DBGridEh1 = new QTableView(this);
    friendModel = &core_.FriendRows();
    auto* coloured = new FriendColours(this);
    coloured->setSourceModel(friendModel);
    DBGridEh1->setModel(coloured);
    // The grid's current row is the current friend: the user's pick makes it that, and it follows
    // the friend the core makes current.
    connect(friendModel, &TableModel::currentRowChanged, this, &TForm1::showCurrentFriend);
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                if (!showingCurrent_ && now.isValid())
                    if (auto mid = friendMidAt(now.row()))
                        core_.ChooseFriend(*mid);
            });
    showCurrentFriend(friendModel->CurrentRow());
    DBGridEh1->setItemDelegate(new TRowFrameDelegate(DBGridEh1));
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->verticalHeader()->hide();
    DBGridEh1->horizontalHeader()->setStretchLastSection(false);
    for (size_t i = 0; i < friendModel->columns().size(); ++i)
        DBGridEh1->setColumnWidth(static_cast<int>(i), friendModel->columns()[i].width);
    DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without a tray, the tray's menu is the window's (where 退出 is).
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (!core_.Ui().TrayAvailable())
            PopupMenu1->popup(mapToGlobal(p));
    });
    DBGridEh1->viewport()->installEventFilter(this);
    // Tab leaves the grid (its arrows move within it); Enter opens the chosen friend's conversation.
    DBGridEh1->setTabKeyNavigation(false);
    DBGridEh1->installEventFilter(this);

    btn_refresh = new QPushButton(QStringLiteral("刷新好友"), this);
    btn_refresh->setToolTip(QStringLiteral("清理离线好友"));
    btn_file = new QPushButton(QStringLiteral("收件箱"), this);
    btn_log = new QPushButton(QStringLiteral("会话记录"), this);
    btn_close = new QPushButton(QStringLiteral("隐藏"), this);

    auto* top = new QVBoxLayout(this);
    top->addWidget(myip);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Label4);
    nameRow->addWidget(edt_myname, 1);
    nameRow->addWidget(btn_savename);
    top->addLayout(nameRow);
    top->addWidget(DBGridEh1, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btn_refresh, btn_file, btn_log, btn_close})
        buttons->addWidget(b);
    top->addLayout(buttons);

    friendmenu = new QMenu(this);
    Menuchat = friendmenu->addAction(QStringLiteral("会话"));
    Menudel = friendmenu->addAction(QStringLiteral("删除"));
    friendmenu->addAction(QStringLiteral("屏蔽"))->setVisible(false);
    friendmenu->addAction(QStringLiteral("刷新状态"))->setVisible(false);

    PopupMenu1 = new QMenu(this);
    Menushow = PopupMenu1->addAction(QStringLiteral("展开"));
    Menuhide = PopupMenu1->addAction(QStringLiteral("隐藏"));
    Menufile = PopupMenu1->addAction(QStringLiteral("收件箱"));
    Menuset = PopupMenu1->addAction(QStringLiteral("设置"));
    Menuhelp = PopupMenu1->addAction(QStringLiteral("帮助"));
    Menuabout = PopupMenu1->addAction(QStringLiteral("关于"));
    Menuexit = PopupMenu1->addAction(QStringLiteral("退出"));
    TrayIcon_chat = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon_chat->setToolTip(QStringLiteral("Corvane"));
    TrayIcon_chat->setContextMenu(PopupMenu1);
    // Every window of the program, boxes and dialogs too, carries its icon.
    QApplication::setWindowIcon(TrayIcon_chat->icon());
    setWindowIcon(TrayIcon_chat->icon());

    // Every slot runs through Guarded: no exception leaves a Qt slot, it is shown in a box.
    auto guard = [this](void (TForm1::*fn)()) {
        return Guarded(core_.Ui(), this, [this, fn] { (this->*fn)(); });
    };
    connect(btn_savename, &QPushButton::clicked, this, guard(&TForm1::btn_savenameClick));
    connect(btn_refresh, &QPushButton::clicked, this, guard(&TForm1::btn_refreshClick));
    connect(btn_file, &QPushButton::clicked, this, guard(&TForm1::MenufileClick));
    connect(btn_log, &QPushButton::clicked, this, guard(&TForm1::btn_logClick));
    connect(btn_close, &QPushButton::clicked, this, guard(&TForm1::btn_closeClick));
    // The grid menu acts on the row it was opened on, wherever the cursor went meanwhile.
    connect(Menuchat, &QAction::triggered, this, [this, guard] {
        if (chooseFriend(menuFriend_))
            guard (&TForm1::MenuchatClick)();
    });
    connect(Menudel, &QAction::triggered, this, [this, guard] {
        if (chooseFriend(menuFriend_))
            guard (&TForm1::MenudelClick)();
    });
    connect(Menushow, &QAction::triggered, this, guard(&TForm1::MenushowClick));
    connect(Menuhide, &QAction::triggered, this, guard(&TForm1::MenuhideClick));
    connect(Menufile, &QAction::triggered, this, guard(&TForm1::MenufileClick));
    connect(Menuset, &QAction::triggered, this, guard(&TForm1::MenusetClick));
    connect(Menuhelp, &QAction::triggered, this, guard(&TForm1::MenuhelpClick));
    connect(Menuabout, &QAction::triggered, this, guard(&TForm1::btn_aboutClick));
    connect(Menuexit, &QAction::triggered, this, guard(&TForm1::MenuexitClick));
    connect(TrayIcon_chat, &QSystemTrayIcon::activated, this,
            [this, guard](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger)
                    guard (&TForm1::TrayIcon_chatClick)();
            });
    connect(DBGridEh1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex at = DBGridEh1->indexAt(p);
        menuFriend_ = friendMidAt(at.isValid() ? at.row() : DBGridEh1->currentIndex().row());
        friendmenu->popup(DBGridEh1->viewport()->mapToGlobal(p));
    });
    setFixedSize(340, 480);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && activating_) {
        boxFromActivation_ = true; // a box of the activation steps took the focus
    } else if (e->type() == QEvent::WindowActivate && !activating_) {
        if (boxFromActivation_)
            boxFromActivation_ = false; // the focus came back from that box: not a new activation
        else
            Guarded(core_.Ui(), this, [this] { FormActivate(); })();
    }
    return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == DBGridEh1 && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Guarded(core_.Ui(), this, [this] { DBGridEh1DblClick(); })();
            return true;
        }
    }
    if (watched == DBGridEh1->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        // On a row: that row, whatever moved the cursor since the first click.
        const QModelIndex at = DBGridEh1->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
        Guarded(core_.Ui(), this, [this, at] {
            if (!at.isValid() || chooseFriend(friendMidAt(at.row())))
                DBGridEh1DblClick();
        })();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::FormActivate() {
    activating_ = true;
    ScopeExit guard{[this] {
        activating_ = false;
        emit activated();
    }};
    // A nickname being typed stays until it is saved.
    if (!edt_myname->isModified())
        edt_myname->setText(QString::fromStdString(core_.Identity().nickname));
    core_.Activated();
}

void TForm1::closeEvent(QCloseEvent* e) {
    e->ignore();
    hideOrMinimise();
}

// Hidden, the tray icon brings it back; without a tray it is minimised, where the desktop keeps it.
void TForm1::hideOrMinimise() {
    if (core_.Ui().TrayAvailable()) {
        hide();
        return;
    }
    qCInfo(lcApp) << "no system tray: the main window is minimised, not hidden";
    Minimise(this);
}

void TForm1::showCurrentFriend(int row) {
    showingCurrent_ = true;
    ScopeExit done{[this] { showingCurrent_ = false; }};
    QItemSelectionModel* selection = DBGridEh1->selectionModel();
    if (row < 0) {
        selection->clearCurrentIndex();
        return;
    }
    if (selection->currentIndex().row() != row || !selection->isRowSelected(row))
        selection->setCurrentIndex(DBGridEh1->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TForm1::hideEvent(QHideEvent* e) {
    boxFromActivation_ = false;
    QWidget::hideEvent(e);
}

void TForm1::btn_savenameClick() {
    const std::string typed = edt_myname->text().toStdString();
    core_.SaveNickname(typed);
    if (!Trim(typed).empty())
        edt_myname->setModified(false); // saved: the next activation shows it as the run has it
}

void TForm1::btn_closeClick() {
    hideOrMinimise();
}

void TForm1::MenuhideClick() {
    close();
}

void TForm1::MenushowClick() {
    ShowInFront(this);
}

void TForm1::TrayIcon_chatClick() {
    MenushowClick();
}

void TForm1::btn_aboutClick() {
    emit aboutRequested();
}

void TForm1::MenuhelpClick() {
    emit helpRequested();
}

void TForm1::MenusetClick() {
    emit settingsRequested();
}

void TForm1::btn_logClick() {
    emit chatLogRequested();
}

// Without the file manager, the files picked in the dialog open in the desktop's own programs.
void TForm1::MenufileClick() {
    const QString folder = core_.OpenReceivedFiles();
    if (folder.isEmpty())
        return;
    for (const QString& file : core_.Ui().OpenFiles(this, QStringLiteral("收件箱"), folder))
        core_.OpenReceivedFile(file, this);
}

void TForm1::MenuexitClick() {
    core_.Exit();
}

void TForm1::btn_refreshClick() {
    core_.Refresh();
}

void TForm1::DBGridEh1DblClick() {
    if (auto mid = core_.OpenCurrentFriend())
        emit chatRequested(*mid);
}

void TForm1::MenuchatClick() {
    if (auto mid = core_.OpenCurrentFriend())
        emit chatAloneRequested(*mid);
}

void TForm1::MenudelClick() {
    core_.DeleteCurrentFriend();
}

std::optional<std::string> TForm1::friendMidAt(int row) const {
    const QVariant mid = friendModel->value(row, "mid");
    if (!mid.isValid())
        return std::nullopt;
    return mid.toString().toStdString();
}

bool TForm1::chooseFriend(const std::optional<std::string>& mid) {
    return !mid || core_.ChooseFriend(*mid);
}
