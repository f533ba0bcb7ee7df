/*
 * A window that lists the core's conversation table in a fixed-width grid on the left and places
 * the chat window in use in the panel pmessage on the right. A left click on a grid row moves the
 * table's current record to that row. DBGrid1CellClick then reads the record's "mid", has the core
 * find or create that conversation, gets its window from the chatWindowOf callback and reparents
 * it into pmessage. OpenChat takes the same path from a machine id and also brings this window to
 * the front. The pair current and currentMid_ lets a repeated request reuse the placed window
 * without calling the core again.
 */
#include "uchatlist.h"

#include "MemoryTable.h"
#include "Messenger.h"
#include "TableModel.h"
#include "WindowFront.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScreen>
#include <QTableView>

Tfrmchatlist::Tfrmchatlist(TMessenger& core, ChatWindowOf chatWindowOf, QWidget* parent)
    : QWidget(parent), core_(core), chatWindowOf_(std::move(chatWindowOf)) {
    setWindowTitle(QStringLiteral("所有会话"));
    Panel1 = new QWidget(this);
    Panel1->setFixedWidth(kGridWidth);
    DBGrid1 = new QTableView(Panel1);
    // Two columns: cname, as wide as the grid, and IPstr, which is hidden right below, so only the
    // name shows.
    DataSource1 = new TableModel(
        core_.vt_chatlist,
        {{QStringLiteral("cname"), "cname", kGridWidth}, {QStringLiteral("IPstr"), "IPstr", 0}}, this);
    DataSource1->BindView(DBGrid1);
    DBGrid1->setColumnHidden(1, true);
    DBGrid1->horizontalHeader()->hide();
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setShowGrid(false);
    DBGrid1->setFrameShape(QFrame::NoFrame);
    DBGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    DBGrid1->setTabKeyNavigation(false); // Tab leaves the grid; its arrows move within it
    QPalette pal = DBGrid1->palette();
    pal.setColor(QPalette::Base, QColor(0xEC, 0xF4, 0xEC));
    pal.setColor(QPalette::Text, Qt::black);
    // The selection stays shown when the grid has no focus.
    for (QPalette::ColorRole r : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, r, pal.color(QPalette::Active, r));
    DBGrid1->setPalette(pal);
    auto* left = new QHBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(DBGrid1);

    pmessage = new QWidget(this);
    // Filtered so that a resize of the panel refits every chat window that is a child of it.
    pmessage->installEventFilter(this);

    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setSpacing(0);
    all->addWidget(Panel1);
    all->addWidget(pmessage, 1);

    // Mouse events reach the grid's viewport, not the table itself, so the click filter has to sit
    // on the viewport.
    DBGrid1->viewport()->installEventFilter(this);

    resize(kWidth, kHeight);
    // Centred on the primary screen's available area; with no screen the window keeps its
    // position.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

Tfrmchatlist::~Tfrmchatlist() = default;

bool Tfrmchatlist::eventFilter(QObject* watched, QEvent* e) {
    // A click on a row's cell: the table moves to that row, then its conversation shows.
    if (watched == DBGrid1->viewport() && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        // The release position is in viewport coordinates, which is what indexAt expects; a click
        // below the last row gives an invalid index and is ignored.
        const QModelIndex cell = DBGrid1->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
        if (cell.isValid()) {
            Guarded(core_.Ui(), this, [this, cell] {
                // Records count from 1 while rows count from 0: a click on row 0 selects record 1,
                // so the cell click reads the clicked row's mid.
                core_.vt_chatlist->SetRecNo(cell.row() + 1);
                DBGrid1CellClick();
            })();
        }
    }
    // Every chat window placed here fills the panel.
    if (watched == pmessage && e->type() == QEvent::Resize)
        for (QObject* child : pmessage->children())
            if (child->isWidgetType())
                static_cast<QWidget*>(child)->setGeometry(pmessage->rect());
    // The base filter does not consume the event, so the grid still handles the click and pmessage
    // still resizes.
    return QWidget::eventFilter(watched, e);
}

void Tfrmchatlist::place(QWidget* w) {
    // setParent with Qt::Widget turns a top-level chat window into a child, and reparenting hides
    // it, hence the show() after.
    if (w->parentWidget() != pmessage)
        w->setParent(pmessage, Qt::Widget);
    w->setGeometry(pmessage->rect());
    w->show();
    // Earlier chat windows stay children of pmessage, so the placed one is raised above them.
    w->raise();
    w->setFocus(); // its input
}

void Tfrmchatlist::showHere() {
    ShowInFront(this);
}

// With no callback, or no window for mid, both current and currentMid_ are cleared, so currentMid_
// never names a window that is not there.
bool Tfrmchatlist::makeCurrent(const std::string& mid) {
    current = chatWindowOf_ ? chatWindowOf_(mid) : nullptr;
    currentMid_ = current ? mid : std::string();
    return current;
}

void Tfrmchatlist::OpenChat(const std::string& mid) {
    // current is a QPointer and is null once its window is destroyed, so a deleted window is never
    // reused here.
    if (current && currentMid_ == mid) {
        place(current);
        showHere();
        return;
    }
    // Online or offline as its friend row says.
    if (!core_.OpenConversation(mid) || !makeCurrent(mid))
        return; // no friend of that machine id
    place(current);
    showHere();
}

void Tfrmchatlist::DBGrid1CellClick() {
    TMemoryTable& rows = *core_.vt_chatlist;
    if (!rows.Active() || rows.RecordCount() == 0)
        return;
    // The mid of the record that SetRecNo moved to just before.
    const std::string m = rows.FieldByName("mid")->AsString();
    // Unlike OpenChat, this calls FindOrCreateConversation and leaves this window where it is in
    // the stacking order.
    if (!current || currentMid_ != m) {
        if (!core_.FindOrCreateConversation(m) || !makeCurrent(m))
            return;
    }
    place(current);
}
