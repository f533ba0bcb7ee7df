/*
 * Lists the core's conversation rows in a grid on the left and stacks each conversation's widget,
 * looked up by machine id through chatWindowOf_, in a QStackedWidget on the right. Picking a row,
 * by click or arrow keys, has the core find or create the conversation, and place puts its widget
 * on top. followStack keeps the grid selection on the row of the top widget whenever the stack
 * changes or rows are removed; following_ stops that selection change from placing a widget again.
 * followScreen records in onScreen_ which conversation is actually visible (window shown, not
 * minimised, widget on top) and emits onScreenChanged for the one leaving and the one arriving.
 */
#include "uchatlist.h"

#include "Messenger.h"
#include "TableModel.h"
#include "WindowFront.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>

Tfrmchatlist::Tfrmchatlist(TMessenger& core, ChatWindowOf chatWindowOf, QWidget* parent)
    : QWidget(parent), core_(core), chatWindowOf_(std::move(chatWindowOf)) {
    setWindowTitle(QStringLiteral("所有会话"));
    Panel1 = new QWidget(this);
    Panel1->setFixedWidth(kGridWidth);
    DBGrid1 = new QTableView(Panel1);
    DataSource1 = &core_.ConversationRows();
    DBGrid1->setModel(DataSource1);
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

    pmessage = new QStackedWidget(this);

    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setSpacing(0);
    all->addWidget(Panel1);
    all->addWidget(pmessage, 1);

    // The row the user picks shows its conversation: a click with the focus in its input, the arrows
    // leaving it in the grid. The window shown names the row selected, whatever rows come or go.
    DBGrid1->viewport()->installEventFilter(this);
    // Fires for arrow keys and clicks alike. A click that changes the row therefore runs
    // showCurrentRow twice: here without focus, then from the release filter with focus.
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                if (!following_ && now.isValid())
                    Guarded(core_.Ui(), this, [this] { showCurrentRow(false); })();
            });
    // Runs on every change of the top widget, including the one removeWidget causes in Remove.
    connect(pmessage, &QStackedWidget::currentChanged, this, [this] {
        followStack();
        followScreen();
    });
    // A conversation's row that goes takes its window with it (Remove); the rows that come never
    // move the selection.
    connect(DataSource1, &QAbstractItemModel::rowsRemoved, this, &Tfrmchatlist::followStack);

    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

Tfrmchatlist::~Tfrmchatlist() = default;

QWidget* Tfrmchatlist::Current() const {
    return pmessage->currentWidget();
}

// Scans every row and asks chatWindowOf_ for each, so its cost grows with the row count. Returns
// empty when w is null, there is no mapper, or no row maps to w.
std::string Tfrmchatlist::midOf(const QWidget* w) const {
    if (!w || !chatWindowOf_)
        return {};
    for (int row = 0; row < DataSource1->rowCount(); ++row) {
        const std::string mid = DataSource1->value(row, "mid").toString().toStdString();
        if (chatWindowOf_(mid) == w)
            return mid;
    }
    return {};
}

// Returns false only when no widget exists for mid; otherwise the widget ends up on top.
bool Tfrmchatlist::place(const std::string& mid, bool focus) {
    QWidget* w = chatWindowOf_ ? chatWindowOf_(mid) : nullptr;
    if (!w)
        return false;
    // addWidget reparents the widget into the stack, so a conversation shown elsewhere moves here.
    if (pmessage->indexOf(w) < 0)
        pmessage->addWidget(w); // out of a window of its own too
    pmessage->setCurrentWidget(w);
    w->show();
    // Called directly because setCurrentWidget on the widget already on top emits no
    // currentChanged, yet the rows may have moved since.
    followStack();
    followScreen();
    if (focus)
        w->setFocus(); // its input
    return true;
}

// Widgets not in the stack are ignored. removeWidget only takes the widget out of the stack and
// leaves it alive.
void Tfrmchatlist::Remove(const std::string& mid) {
    QWidget* w = chatWindowOf_ ? chatWindowOf_(mid) : nullptr;
    if (!w || pmessage->indexOf(w) < 0)
        return;
    // The off-screen signal goes out and onScreen_ is cleared before removal. When the stack then
    // shows another widget, followScreen emits only its arrival. Example: with A on screen,
    // Remove(A) emits (A,false), then (B,true) once B is on top.
    if (onScreen_ == mid) {
        onScreen_.clear();
        emit onScreenChanged(mid, false);
    }
    pmessage->removeWidget(w);
}

void Tfrmchatlist::followStack() {
    const std::string mid = midOf(pmessage->currentWidget());
    // -1 when the stack is empty or its widget's mid is no longer in the rows; the selection is
    // then cleared.
    const int row = mid.empty() ? -1 : DataSource1->rowOf("mid", QString::fromStdString(mid));
    QItemSelectionModel* selection = DBGrid1->selectionModel();
    following_ = true;
    if (row < 0) {
        selection->clear();
    } else if (selection->currentIndex().row() != row || !selection->isRowSelected(row)) {
        selection->setCurrentIndex(DataSource1->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    following_ = false;
}

void Tfrmchatlist::followScreen() {
    // Hidden or minimised counts as nothing on screen, so leaving either state emits a false for
    // the previous conversation.
    const std::string now =
        isVisible() && !(windowState() & Qt::WindowMinimized) ? midOf(pmessage->currentWidget()) : std::string();
    if (now == onScreen_)
        return;
    const std::string was = std::exchange(onScreen_, now);
    if (!was.empty())
        emit onScreenChanged(was, false);
    if (!now.empty())
        emit onScreenChanged(now, true);
}

void Tfrmchatlist::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    followScreen();
}

void Tfrmchatlist::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    followScreen();
}

// Minimising and restoring arrive as state changes, not as hide or show, so they are caught here.
void Tfrmchatlist::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        followScreen();
}

// Unlike a row pick, this also brings the window forward and gives focus to the conversation's
// input.
void Tfrmchatlist::OpenChat(const std::string& mid) {
    // Online or offline as its friend row says.
    if (!core_.OpenConversation(mid) || !place(mid, true))
        return; // no friend of that machine id
    ShowInFront(this);
}

bool Tfrmchatlist::eventFilter(QObject* watched, QEvent* e) {
    // Acts only on a left-button release over a valid cell. The event is not consumed, so the grid
    // still handles it.
    if (watched == DBGrid1->viewport() && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
        DBGrid1->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint()).isValid())
        Guarded(core_.Ui(), this, [this] { DBGrid1CellClick(); })();
    return QWidget::eventFilter(watched, e);
}

void Tfrmchatlist::DBGrid1CellClick() {
    showCurrentRow(true);
}

void Tfrmchatlist::showCurrentRow(bool focus) {
    const QModelIndex at = DBGrid1->currentIndex();
    if (!at.isValid())
        return;
    // An empty mid, or a conversation the core cannot find or create, leaves the stack unchanged.
    const std::string m = DataSource1->value(at.row(), "mid").toString().toStdString();
    // Its online state stays as it is.
    if (m.empty() || !core_.FindOrCreateConversation(m))
        return;
    place(m, focus);
}
