/*
 * The base pick form builds a frameless dialog with an edit box on top, and the subclass adds its
 * list through SetList, which makes the form the event filter of both children. Key presses in
 * either child go through eventFilter to the virtual Edit1KeyDown or ListKeyDown, and Enter or
 * Escape go on to FormKeyPress. Tfdropdown searches its list as the edit text changes and passes
 * the current row to its owner's SetItemIndex. The selecting_ and writingEdit_ flags stop row
 * changes and text writes made by code from running those handlers again.
 */
#include "udropdown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

// Only A to Z are shifted, so "ÄBc" becomes "Äbc"; matching in Edit1Change ignores case for ASCII
// letters only.
QString AsciiLowerCase(const QString& s) {
    QString r = s;
    for (QChar& ch : r)
        if (ch >= 'A' && ch <= 'Z')
            ch = QChar(ch.unicode() + ('a' - 'A'));
    return r;
}

TQVPickForm::TQVPickForm(QWidget* owner, const char* name)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(name);
    setWindowTitle(name);
    resize(320, 240);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setFrame(false);
    Edit1->setFixedHeight(23);
    Edit1->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    layout->addWidget(Edit1);
}

void TQVPickForm::SetList(QWidget* list) {
    list_ = list;
    // The cast relies on the constructor having given the form a QVBoxLayout; stretch 1 gives the
    // list all the height left under the 23-pixel edit box.
    static_cast<QVBoxLayout*>(layout())->addWidget(list, 1);
    list->installEventFilter(this);
}

void TQVPickForm::SetColor(TColor c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorToQColor(c, this, QPalette::Window));
    setPalette(pal);
    setAutoFillBackground(true);
}

void TQVPickForm::FormActivate() {
    Edit1->setFocus();
}

void TQVPickForm::Edit1Enter() {
    Edit1->setCursorPosition(Edit1->text().size());
}

bool TQVPickForm::event(QEvent* e) {
    // FormShow runs before activation; FormActivate then puts the focus in the edit box, and it
    // does so again whenever the window is activated.
    if (e->type() == QEvent::Show) {
        FormShow();
        activateWindow(); // a pick list takes the keyboard
    }
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        FormActivate();
    return QDialog::event(e);
}

bool TQVPickForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Edit1 && e->type() == QEvent::FocusIn) {
        // The edit handles its own focus-in first, then the caret moves to the end, so any
        // selection made on focus-in is dropped; returning true stops the default handling from
        // running a second time.
        static_cast<QObject*>(Edit1)->event(e); // the edit's own handling may select the text
        Edit1Enter();
        return true;
    }
    if (e->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, e);
    auto* ke = static_cast<QKeyEvent*>(e);
    uint16_t key = VirtualKeyOf(ke->key());
    if (watched == Edit1)
        Edit1KeyDown(key);
    else if (watched == list_)
        ListKeyDown(key);
    // A handler consumes a key by setting it to 0; comparing with the original code means a key
    // with no virtual code is never swallowed here.
    if (key == 0 && VirtualKeyOf(ke->key()) != 0)
        return true;
    // The form sees every character first.
    QChar ch = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter ? QChar(13)
               : ke->key() == Qt::Key_Escape                             ? QChar(27)
                                                                         : QChar(0);
    if (!ch.isNull()) {
        FormKeyPress(ch);
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

Tfdropdown::Tfdropdown(TQVGeneralEdit* owner) : TQVPickForm(owner, "fdropdown"), owner_(owner) {
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setFrameShape(QFrame::NoFrame);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    SetList(ListBox1);
    setTabOrder(ListBox1, Edit1);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    // selectItem also fires this signal, so the flag lets only user moves reach ListBox1Click;
    // Edit1Change clears the row with selectItem(-1) without telling the owner.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (!selecting_)
            ListBox1Click();
    });
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
}

void Tfdropdown::selectItem(int index) {
    selecting_ = true;
    ListBox1->setCurrentRow(index);
    if (index < 0)
        ListBox1->clearSelection();
    selecting_ = false;
}

void Tfdropdown::FormKeyPress(QChar& key) {
    if (key == QChar(13) || key == QChar(27))
        done(0);
}

// With items "Alpha" and "Beta", typing "ET" lowers to "et", matches "beta" first, selects row 1
// and passes it to the owner; empty text leaves no row selected.
void Tfdropdown::Edit1Change() {
    if (writingEdit_)
        return;
    selectItem(-1);
    QString typed = AsciiLowerCase(Edit1->text());
    if (typed.isEmpty())
        return;
    for (int i = 0; i < ListBox1->count(); ++i) {
        if (AsciiLowerCase(ListBox1->item(i)->text()).contains(typed)) {
            selectItem(i);
            ListBox1Click();
            return;
        }
    }
}

void Tfdropdown::Edit1KeyDown(uint16_t& key) {
    if (key != VK_DOWN && key != VK_UP)
        return;
    bool down = key == VK_DOWN;
    // The key is consumed even when the list is empty. With 3 items, Down from row 2 goes to 0,
    // and Up from row 0 or from no row (-1) goes to 2.
    key = 0;
    int n = ListBox1->count();
    if (n == 0)
        return;
    int i = ListBox1->currentRow();
    if (down)
        i = i < n - 1 ? i + 1 : 0;
    else
        i = i < 1 ? n - 1 : i - 1;
    selectItem(i);
    ListBox1Click();
}

void Tfdropdown::ListBox1Click() {
    int i = ListBox1->currentRow();
    // owner_ reads as null once the owning edit is destroyed.
    if (owner_) {
        try {
            owner_->SetItemIndex(i);
        } catch (const std::exception&) {
            // the owner's items changed while the list was open: nothing to follow
        }
    }
    // The edit box is overwritten only while the user moves in the list; while typing, the typed
    // text stays. writingEdit_ keeps this setText from starting a new search.
    if (ListBox1->hasFocus() && i >= 0) {
        writingEdit_ = true;
        Edit1->setText(ListBox1->item(i)->text());
        writingEdit_ = false;
    }
}

void Tfdropdown::ListBox1DblClick() {
    done(0);
}

void Tfdropdown::ListBox1KeyDown(uint16_t& key) {
    int n = ListBox1->count(), i = ListBox1->currentRow();
    // Down on the last row or Up on the first hands the focus back to the edit box, where
    // Edit1KeyDown wraps the row.
    if ((key == VK_DOWN && i == n - 1) || (key == VK_UP && i == 0)) {
        key = 0;
        Edit1->setFocus();
    }
}
