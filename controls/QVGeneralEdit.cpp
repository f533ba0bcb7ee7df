// The composite edit in its styles and the drop-down menu button built on it.
#include "QVBaseDetail.h"
#include "udropdown.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QTextOption>

// ---- TQVVirtualEdit

TQVVirtualEdit::TQVVirtualEdit(TQVGeneralEdit* owner, QWidget* editor, TQVSysButton* button)
    : owner_(owner), editor_(editor), button_(button) {}

// Deleting through QPointer is harmless for an editor or button already destroyed, since a deleted
// object reads as null.
TQVVirtualEdit::~TQVVirtualEdit() {
    delete editor_.data();
    delete button_.data();
}

// ---- TQVGeneralEdit

namespace {
// Draws a line edit's password character.
class PasswordStyle : public QProxyStyle {
  public:
    explicit PasswordStyle(QChar ch) : ch_(ch) {}
    // Only the password-character hint is overridden; every other hint goes to the proxied style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return ch_.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

  private:
    QChar ch_;
};

// Justification maps to Qt's horizontal flag; anything but right or centre becomes left.
Qt::Alignment horizontalOf(TAlignment a) {
    switch (a) {
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

// Right is tested first, so a value carrying both flags reads as right-justified.
TAlignment alignmentOf(Qt::Alignment a) {
    if (a & Qt::AlignRight)
        return taRightJustify;
    if (a & Qt::AlignHCenter)
        return taCenter;
    return taLeftJustify;
}

// Qt does not show a child created after its parent became visible, so new editors and buttons are
// shown here.
void showWithParent(QWidget* w) {
    if (w->parentWidget() && w->parentWidget()->isVisible())
        w->show();
}
} // namespace

// No editor exists until a style is picked through SetStyle.
TQVGeneralEdit::TQVGeneralEdit(QWidget* parent) : TQVControlEx(parent) {
    setMinimumSize(22, 22);
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

TQVGeneralEdit::~TQVGeneralEdit() {
    virtualEdit_.reset(); // the editor may use the password style
}

QLineEdit* TQVGeneralEdit::LineEditor() const {
    return qobject_cast<QLineEdit*>(Editor());
}

QPlainTextEdit* TQVGeneralEdit::MemoEditor() const {
    return qobject_cast<QPlainTextEdit*>(Editor());
}

QLabel* TQVGeneralEdit::LabelEditor() const {
    return qobject_cast<QLabel*>(Editor());
}

TQVVirtualButton* TQVGeneralEdit::ButtonEditor() const {
    return qobject_cast<TQVVirtualButton*>(Editor());
}

// Rebuilds the inner parts. The focus proxy is dropped, and the old editor and side button are
// deleted first. Then the style's editor fills the client area, and any side button docks left or
// right. The geGrid style creates neither part.
void TQVGeneralEdit::SetStyle(TQVGeneralEditStyle style) {
    setFocusProxy(nullptr);
    virtualEdit_.reset();
    style_ = style;
    TQVSysButton* button = nullptr;
    // The side button's clicks go to ButtonClick, which acts according to the style.
    auto sideButton = [&](TAlign side, TQVSysButtonStyle bs) {
        button = new TQVSysButton(this);
        button->SetButtonStyle(bs);
        button->SetAlign(side);
        connect(button, &TQVControl::OnClick, this, [this] { ButtonClick(); });
    };
    QWidget* editor = nullptr;
    switch (style) {
    case geEdit:
    case geCombo: {
        if (style == geCombo)
            sideButton(alRight, sbsDropDown);
        auto* e = new QLineEdit(this);
        e->setFrame(false);
        connect(e, &QLineEdit::textChanged, this, [this] { DoChange(); });
        editor = e;
        break;
    }
    case geMemo: {
        auto* m = new QPlainTextEdit(this);
        m->setFrameShape(QFrame::NoFrame);
        connect(m, &QPlainTextEdit::textChanged, this, [this] { DoChange(); });
        editor = m;
        break;
    }
    case geChechBox: {
        sideButton(alLeft, sbsUnCheck);
        // The glyph button is 18 pixels wide, which fits the 14-pixel box plus its 4-pixel offset
        // when not aligned left.
        button->resize(18, button->height());
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        checked_ = false;
        Appearance()->Border().Normal().SetVisible(false);
        editor = l;
        break;
    }
    case geButton: {
        sideButton(alRight, sbsDropDown);
        auto* b = new TQVVirtualButton(this);
        // The inner button's click and mouse signals are forwarded, so the frame's own Click,
        // hover and pressed states follow it.
        connect(b, &TQVControl::OnClick, this, [this] { InnerClick(); });
        connect(b, &TQVControl::OnMouseEnter, this, [this] { MouseEnter(); });
        connect(b, &TQVControl::OnMouseLeave, this, [this] { MouseLeave(); });
        connect(b, &TQVControl::OnMouseDown, this,
                [this](TQVControl*, Qt::MouseButton bt, Qt::KeyboardModifiers s, int x, int y) {
                    MouseDown(bt, s, x, y);
                });
        connect(b, &TQVControl::OnMouseUp, this,
                [this](TQVControl*, Qt::MouseButton bt, Qt::KeyboardModifiers s, int x, int y) {
                    MouseUp(bt, s, x, y);
                });
        editor = b;
        break;
    }
    case geGrid:
        break;
    }
    if (editor) {
        // Plain Qt editors are watched by this filter; TQVControl editors report through signals
        // instead.
        if (!qobject_cast<TQVControl*>(editor))
            editor->installEventFilter(this);
        SetControlAlign(editor, alClient);
        setFocusProxy(editor);
        showWithParent(editor);
    }
    if (button)
        showWithParent(button);
    // virtualEdit_ owns the new editor and button and deletes them at the next SetStyle or at
    // destruction.
    virtualEdit_ = std::make_unique<TQVVirtualEdit>(this, editor, button);
    ReAlign();
    update();
}

bool TQVGeneralEdit::eventFilter(QObject* watched, QEvent* e) {
    // The base filter runs first for its realign and hover handling; only a plain Qt editor gets
    // the extra handling below.
    bool handled = TQVControlEx::eventFilter(watched, e);
    QWidget* editor = Editor();
    if (!editor || watched != editor || qobject_cast<TQVControl*>(editor))
        return handled;
    TQVSysButton* button = SideButton();
    switch (e->type()) {
    case QEvent::Enter:
        MouseEnter();
        // In the check-box style, the glyph button hovers together with the label.
        if (style_ == geChechBox && button)
            button->MouseEnter();
        break;
    case QEvent::Leave:
        MouseLeave();
        if (style_ == geChechBox && button)
            button->MouseLeave();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (style_ == geChechBox) {
            auto* me = static_cast<QMouseEvent*>(e);
            QPoint p = me->position().toPoint();
            QPointer<TQVGeneralEdit> self(this);
            if (e->type() == QEvent::MouseButtonPress) {
                labelPressed_ = me->button() == Qt::LeftButton;
                MouseDown(me->button(), me->modifiers(), p.x(), p.y());
            } else {
                // Uses the same click rule as mouseReleaseEvent (a left press on the label, then a
                // release inside it); the label itself never sees these events.
                bool click = me->button() == Qt::LeftButton && labelPressed_ && editor->rect().contains(p);
                labelPressed_ = false;
                if (click)
                    ButtonClick();
                if (self)
                    MouseUp(me->button(), me->modifiers(), p.x(), p.y());
            }
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (qobject_cast<QLineEdit*>(editor))
            return editorKey(static_cast<QKeyEvent*>(e));
        break;
    default:
        break;
    }
    return handled;
}

// Runs the key through the control's handlers before the line edit sees it. A handler that zeroes
// the key code or the character swallows the key. One that swaps the character makes the editor
// receive the new one instead, for example '*' for 'a'; otherwise the original event is delivered.
// Each path returns true, so the filter always consumes the event, and deletion of the control or
// editor during a handler stops further work.
bool TQVGeneralEdit::editorKey(QKeyEvent* e) {
    QPointer<TQVGeneralEdit> self(this);
    QPointer<QWidget> editor(Editor());
    Qt::KeyboardModifiers mods = e->modifiers();
    uint16_t vk = qv_detail::keyCodeOf(e);
    if (vk != 0) {
        if (vk == VK_DELETE)
            InnerDeleteKey(vk, mods);
        else
            InnerKeyDown(vk, mods);
        if (!self || !editor || vk == 0)
            return true;
    }
    QChar ch = qv_detail::keyCharOf(e);
    if (!ch.isNull()) {
        QChar typed = ch;
        // For a combo with items, KeyPress opens the pick list seeded with the typed character and
        // clears it, so the character is not typed into the edit.
        InnerKeyPress(ch);
        if (!self || !editor || ch.isNull())
            return true;
        if (ch != typed) { // a handler gave another character
            QKeyEvent other(QEvent::KeyPress, 0, mods, QString(ch));
            static_cast<QObject*>(editor)->event(&other); // past this filter
            if (self)
                KeyApplied();
            return true;
        }
    }
    static_cast<QObject*>(editor.data())->event(e);
    if (self)
        KeyApplied();
    return true;
}

// A non-empty memo text gains a closing newline that SetText strips again, so memo lines "a" and
// "b" read as "a\nb\n".
QString TQVGeneralEdit::Text() const {
    if (auto* m = MemoEditor()) {
        QString t = m->toPlainText();
        return t.isEmpty() ? t : t + '\n';
    }
    if (auto* l = LineEditor())
        return l->text();
    if (auto* l = LabelEditor())
        return l->text();
    if (auto* b = ButtonEditor())
        return b->Caption();
    return QString();
}

void TQVGeneralEdit::SetText(const QString& text) {
    // Equal text returns early, so rewriting the same value causes no OnChange.
    if (text == Text())
        return;
    if (auto* m = MemoEditor()) {
        QString t = text;
        if (t.endsWith('\n'))
            t.chop(1);
        m->setPlainText(t);
    } else if (auto* l = LineEditor()) {
        l->setText(text);
    } else if (auto* l = LabelEditor()) {
        l->setText(text);
    } else if (auto* b = ButtonEditor()) {
        b->SetCaption(text);
    }
}

// Only the edit, memo and check-box styles keep an alignment; the others report left.
TAlignment TQVGeneralEdit::Alignment() const {
    if (style_ == geEdit)
        if (auto* l = LineEditor())
            return alignmentOf(l->alignment());
    if (style_ == geMemo)
        if (auto* m = MemoEditor())
            return alignmentOf(m->document()->defaultTextOption().alignment());
    if (style_ == geChechBox)
        if (auto* l = LabelEditor())
            return alignmentOf(l->alignment());
    return taLeftJustify;
}

void TQVGeneralEdit::SetAlignment(TAlignment a) {
    if (style_ == geEdit) {
        if (auto* l = LineEditor())
            l->setAlignment(horizontalOf(a) | Qt::AlignVCenter);
    } else if (style_ == geMemo) {
        if (auto* m = MemoEditor()) {
            QTextOption o = m->document()->defaultTextOption();
            o.setAlignment(horizontalOf(a));
            m->document()->setDefaultTextOption(o);
        }
    } else if (style_ == geChechBox && a != taCenter) {
        if (auto* l = LabelEditor())
            l->setAlignment(horizontalOf(a) | Qt::AlignVCenter);
        if (TQVSysButton* b = SideButton())
            b->SetAlign(a == taRightJustify ? alRight : alLeft);
    }
}

bool TQVGeneralEdit::ReadOnly() const {
    if (style_ == geEdit)
        if (auto* l = LineEditor())
            return l->isReadOnly();
    if (style_ == geMemo)
        if (auto* m = MemoEditor())
            return m->isReadOnly();
    return false;
}

void TQVGeneralEdit::SetReadOnly(bool r) {
    if (style_ == geEdit) {
        if (auto* l = LineEditor())
            l->setReadOnly(r);
    } else if (style_ == geMemo) {
        if (auto* m = MemoEditor())
            m->setReadOnly(r);
    }
}

// Only the edit style has a password character; other styles report the null character.
QChar TQVGeneralEdit::PassWordChar() const {
    return style_ == geEdit && LineEditor() ? passwordChar_ : QChar(0);
}

void TQVGeneralEdit::SetPassWordChar(QChar c) {
    QLineEdit* l = style_ == geEdit ? LineEditor() : nullptr;
    if (!l)
        return;
    passwordChar_ = c;
    // A null character restores normal echo and the default style.
    if (c.isNull()) {
        l->setEchoMode(QLineEdit::Normal);
        l->setStyle(nullptr);
        passwordStyle_.reset();
        return;
    }
    auto style = std::make_unique<PasswordStyle>(c);
    // The editor switches to the new style before the assignment releases the old one, so it never
    // refers to a destroyed style.
    l->setStyle(style.get());
    passwordStyle_ = std::move(style);
    l->setEchoMode(QLineEdit::Password);
}

QStringList TQVGeneralEdit::Lines() const {
    auto* m = style_ == geMemo ? MemoEditor() : nullptr;
    // An empty memo gives an empty list, rather than the one empty line that split would produce.
    if (!m || m->toPlainText().isEmpty())
        return {};
    return m->toPlainText().split('\n');
}

void TQVGeneralEdit::SetLines(const QStringList& lines) {
    // Only the memo style takes lines, and an unchanged list is not rewritten.
    if (auto* m = style_ == geMemo ? MemoEditor() : nullptr)
        if (lines != Lines())
            m->setPlainText(lines.join('\n'));
}

void TQVGeneralEdit::SetItems(const TStringList& items) {
    // Only combos keep items, and assigning the list to itself is skipped.
    if (style_ == geCombo && &items != &items_)
        items_ = items;
}

int TQVGeneralEdit::ItemIndex() const {
    // The index is found by matching the current text against the items.
    return items_.IndexOf(Text().toStdString());
}

void TQVGeneralEdit::SetItemIndex(int index) {
    if (index == ItemIndex())
        return;
    if (index >= 0)
        SetText(QString::fromStdString(items_[index])); // raises past the end
    else
        SetText(QString());
}

// The glyph and OnChange follow only a real change of state.
void TQVGeneralEdit::StoreChecked(bool value) {
    if (value == checked_)
        return;
    checked_ = value;
    if (TQVSysButton* b = SideButton())
        b->SetButtonStyle(value ? sbsCheck : sbsUnCheck);
    DoChange();
}

void TQVGeneralEdit::SetChecked(bool value) {
    StoreChecked(value);
}

void TQVGeneralEdit::ButtonClick() {
    // A combo's arrow acts as a press of the null character, which opens the pick list seeded with
    // the current text.
    if (style_ == geCombo) {
        QChar key(0);
        KeyPress(key);
    } else if (style_ == geChechBox) {
        SetChecked(!checked_);
    }
}

void TQVGeneralEdit::InnerClick() {
    Click();
}

void TQVGeneralEdit::KeyPress(QChar& key) {
    QPointer<TQVGeneralEdit> self(this);
    TQVControlEx::KeyPress(key);
    if (!self)
        return;
    ushort k = key.unicode();
    // Handlers see the key first. Tab, return and escape never open the list, and neither does a
    // combo without items or any other style.
    if (k == 9 || k == 13 || k == 27 || items_.Count() == 0 || style_ != geCombo)
        return;
    OpenPickList(key);
}

void TQVGeneralEdit::OpenPickList(QChar& key) {
    QPointer<TQVGeneralEdit> self(this);
    // The pick-list form is modal, covers the edit at its screen position with the same width and
    // a height of 200, and is deleted once closed; focus returns only if the control outlived it.
    QPointer<Tfdropdown> form = new Tfdropdown(this);
    form->Edit1->setFixedHeight(height());
    for (const std::string& item : items_.Items())
        form->ListBox1->addItem(QString::fromStdString(item));
    if (key.isNull()) {
        form->Edit1->setText(Text());
    } else {
        form->Edit1->setText(QString(key));
        // The typed character is consumed by the list.
        key = QChar(0);
    }
    if (!form)
        return;
    form->SetColor(Appearance()->Border().Normal().Color());
    form->setObjectName("frm" + objectName());
    QPoint p = mapToGlobal(QPoint(0, 0));
    form->setGeometry(p.x(), p.y(), width(), 200);
    form->exec();
    delete form.data();
    if (self)
        setFocus();
}

void TQVGeneralEdit::Paint(TQVCanvas& c) {
    TQVControlEx::Paint(c);
    QWidget* editor = Editor();
    if (!editor || qobject_cast<TQVControl*>(editor))
        return;
    const TFont& f = Appearance()->Font().Current();
    // Plain Qt editors take the appearance's font and colour, each compared first so an unchanged
    // value is not set again on every paint.
    if (editor->font() != f.Font)
        editor->setFont(f.Font);
    // A label paints its text in WindowText, the text editors in Text.
    QPalette::ColorRole role = qobject_cast<QLabel*>(editor) ? QPalette::WindowText : QPalette::Text;
    // The default colour is the frame's, which no earlier font colour has changed.
    QColor col = ColorToQColor(f.Color, this, role);
    if (editor->palette().color(role) != col) {
        QPalette pal = editor->palette();
        pal.setColor(role, col);
        editor->setPalette(pal);
    }
}

void TQVGeneralEdit::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange)
        if (QWidget* editor = Editor())
            editor->setEnabled(isEnabled());
    TQVControlEx::changeEvent(e);
}

// ---- TQVVirtualDropDownButton

TQVVirtualDropDownButton::TQVVirtualDropDownButton(QWidget* parent) : TQVGeneralEdit(parent) {
    // The geButton style makes the inner TQVVirtualButton and the right drop-down arrow.
    SetStyle(geButton);
    resize(75, 25);
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

// Without the inner button (another style was set) reads give the button's defaults and writes do
// nothing.
const QImage& TQVVirtualDropDownButton::Image() const {
    static const QImage none;
    return ButtonEditor() ? ButtonEditor()->Image() : none;
}

void TQVVirtualDropDownButton::SetImage(const QImage& image) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetImage(image);
}

TQVImageStyle TQVVirtualDropDownButton::ImageStyle() const {
    return ButtonEditor() ? ButtonEditor()->ImageStyle() : isLeft;
}

void TQVVirtualDropDownButton::SetImageStyle(TQVImageStyle s) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetImageStyle(s);
}

int TQVVirtualDropDownButton::Spacing() const {
    return ButtonEditor() ? ButtonEditor()->Spacing() : 4;
}

void TQVVirtualDropDownButton::SetSpacing(int v) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetSpacing(v);
}

bool TQVVirtualDropDownButton::ShowCaption() const {
    return ButtonEditor() ? ButtonEditor()->ShowCaption() : true;
}

void TQVVirtualDropDownButton::SetShowCaption(bool v) {
    if (TQVVirtualButton* b = ButtonEditor())
        b->SetShowCaption(v);
}

QPoint TQVVirtualDropDownButton::PopupPoint() const {
    // The screen point under the bottom-left corner.
    QPoint p = mapToGlobal(QPoint(0, 0));
    return QPoint(p.x(), p.y() + height());
}

void TQVVirtualDropDownButton::ButtonClick() {
    // The arrow only pops the menu, and with no menu set it does nothing; no pick list opens,
    // since this replaces the edit's handler.
    if (dropDownMenu_)
        dropDownMenu_->popup(PopupPoint());
}
