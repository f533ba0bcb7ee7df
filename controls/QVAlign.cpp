// Alignment of children by their Align and BorderSpacing settings, on any parent.
#include "QVBaseDetail.h"

#include <QEvent>

#include <algorithm>
#include <vector>

// ---- Alignment settings of children

namespace {
// Both settings are stored as dynamic Qt properties on the child itself. The align is stored as an
// int, and a widget without the property reads as alNone.
constexpr const char* kAlignProperty = "qvAlign";
constexpr const char* kSpacingProperty = "qvBorderSpacing";

// Lays out the aligned children of a parent that is no control of the set, in its whole rectangle,
// whenever the parent or one of those children changes size or visibility.
class PlainParentAligner : public QObject {
  public:
    // The aligner is a QObject child of the parent, so it is destroyed with it. The filter on the
    // parent catches its own resizes, shows and hides, and the removal of its children.
    explicit PlainParentAligner(QWidget* parent) : QObject(parent), parent_(parent) {
        setObjectName("qvAligner");
        parent->installEventFilter(this);
    }
    // Looks for an existing aligner among the parent's direct children and creates one only if
    // none is found, so this path gives each parent at most one.
    static PlainParentAligner* of(QWidget* parent) {
        for (QObject* o : parent->children())
            if (auto* a = dynamic_cast<PlainParentAligner*>(o))
                return a;
        return new PlainParentAligner(parent);
    }
    // Removing first keeps a child watched once, even when realignParent runs for it again.
    void watch(QWidget* child) {
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
    // setGeometry inside AlignChildren may send Resize events to watched children, and those lead
    // back here. The flag stops that re-entry.
    void align() {
        if (aligning_)
            return;
        aligning_ = true;
        AlignChildren(parent_, parent_->rect());
        aligning_ = false;
    }

  protected:
    // The filter always returns false, so every event still reaches its target. Only the parent
    // and its direct children trigger a realignment.
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ChildRemoved:
            if (watched == parent_ || watched->parent() == parent_)
                align();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    QWidget* parent_;
    bool aligning_ = false;
};

} // namespace

namespace qv_detail {

// Lays out the siblings of w again after its align or spacing changes. Windows and parentless
// widgets have nothing to realign. A control parent uses its own ReAlign. A plain parent gets an
// aligner only once some child is aligned: an unaligned w with no aligner yet returns early.
void realignParent(QWidget* w) {
    QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
    if (!parent)
        return;
    if (auto* p = qobject_cast<TQVControl*>(parent)) {
        p->ReAlign();
        return;
    }
    // The aligner is found by the object name its constructor sets.
    if (ControlAlign(w) == alNone && !parent->findChild<QObject*>("qvAligner", Qt::FindDirectChildrenOnly))
        return;
    PlainParentAligner* a = PlainParentAligner::of(parent);
    a->watch(w);
    a->align();
}
} // namespace qv_detail

// Docks the visible, aligned, non-window children in the client rectangle. It makes one pass per
// align in the order top, bottom, left, right, client, and each placed child shrinks the free
// area. Example: client 0,0,200x100 and a top child 20 high with Around 2 gives geometry
// (2,2,196,20), and top becomes 24. Every client child gets the same remaining rectangle. Widths
// and heights are clamped at 0.
void AlignChildren(QWidget* parent, const QRect& client) {
    QRect r = client;
    int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && !w->isHidden() && ControlAlign(w) != alNone)
            kids.push_back(w);
    }
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (QWidget* w : kids) {
            if (ControlAlign(w) != a)
                continue;
            TBorderSpacing s = ControlBorderSpacing(w);
            int sl = s.Around + s.Left, st = s.Around + s.Top, sr = s.Around + s.Right,
                sb = s.Around + s.Bottom;
            int h = w->height(), wd = w->width();
            switch (a) {
            case alTop:
                w->setGeometry(left + sl, top + st, std::max(0, right - left - sl - sr), h);
                // The height is read back after setGeometry, so the band follows the size the
                // widget actually took.
                top += st + w->height() + sb;
                break;
            case alBottom:
                w->setGeometry(left + sl, bottom - sb - h, std::max(0, right - left - sl - sr), h);
                bottom -= sb + w->height() + st;
                break;
            case alLeft:
                w->setGeometry(left + sl, top + st, wd, std::max(0, bottom - top - st - sb));
                left += sl + w->width() + sr;
                break;
            case alRight:
                w->setGeometry(right - sr - wd, top + st, wd, std::max(0, bottom - top - st - sb));
                right -= sr + w->width() + sl;
                break;
            case alClient:
                w->setGeometry(left + sl, top + st, std::max(0, right - left - sl - sr),
                               std::max(0, bottom - top - st - sb));
                break;
            default:
                break;
            }
        }
    }
}

// Setting an unchanged align does nothing and triggers no realignment.
void SetControlAlign(QWidget* w, TAlign align) {
    if (ControlAlign(w) == align)
        return;
    w->setProperty(kAlignProperty, int(align));
    qv_detail::realignParent(w);
}

TAlign ControlAlign(const QWidget* w) {
    QVariant v = w->property(kAlignProperty);
    return v.isValid() ? TAlign(v.toInt()) : alNone;
}

// The five values are stored in the order Around, Left, Top, Right, Bottom, which
// ControlBorderSpacing reads back. Unlike SetControlAlign, this always realigns.
void SetControlBorderSpacing(QWidget* w, const TBorderSpacing& s) {
    w->setProperty(kSpacingProperty,
                   QVariant::fromValue(QList<int>{s.Around, s.Left, s.Top, s.Right, s.Bottom}));
    qv_detail::realignParent(w);
}

TBorderSpacing ControlBorderSpacing(const QWidget* w) {
    QList<int> v = w->property(kSpacingProperty).value<QList<int>>();
    // Anything other than exactly five values, including no property at all, gives a
    // default-constructed spacing.
    if (v.size() != 5)
        return {};
    return {v[0], v[1], v[2], v[3], v[4]};
}

// A child counts as visible unless it was explicitly hidden, even when its parent is hidden.
// Windows use isVisible.
bool ControlVisible(const QWidget* w) {
    return w->isWindow() ? w->isVisible() : !w->isHidden();
}
