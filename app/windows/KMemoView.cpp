/*
 * A read-only QTextEdit that mirrors a TKMemoContents. The contents' signals append paragraphs,
 * text runs and pictures at end_, and a clearing or replacement empties or rebuilds the view. Each
 * picture goes into the document as a named image resource tagged with its index. fitPictures uses
 * that tag to narrow any picture wider than ContentWidth, and a double click uses it to find the
 * full picture. Resizes and shows refit the pictures and announce width changes. The Add and Set
 * methods only forward to the contents, and the view changes through the signals.
 */
#include "KMemoView.h"

#include "ShownContent.h"
#include "ShownScripts.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The index of a picture in the contents' list, kept in the image format of its character.
constexpr int kPictureIndex = QTextFormat::UserProperty + 1;

} // namespace

TKMemo::TKMemo(QWidget* parent, TKMemoContents* contents)
    : QTextEdit(parent), contents_(contents ? contents : &own_) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(5);
    // end_ is a cursor of its own, separate from textCursor, so appending never moves the user's
    // caret or selection.
    end_ = QTextCursor(document());
    connect(contents_, &TKMemoContents::cleared, this, &TKMemo::clearView);
    connect(contents_, &TKMemoContents::paragraphAdded, this, &TKMemo::showParagraph);
    connect(contents_, &TKMemoContents::textAdded, this, &TKMemo::showText);
    connect(contents_, &TKMemoContents::imageAdded, this, [this](int index) {
        showImage(index);
        const auto& p = contents_->Pictures()[size_t(index)];
        const auto& block = std::get<TKMemoImageBlock>(Contents().Paragraphs[p.paragraph].Blocks[p.block]);
        if (block.DisplayWidth > ContentWidth()) {
            // Resetting fittedTo_ forces the refit even when the width equals the last fitted one.
            // For example, a 600-wide picture in a 374-wide view is narrowed at once.
            fittedTo_ = -1;
            fitPictures();
        }
    });
    connect(contents_, &TKMemoContents::replaced, this, [this] {
        // A replacement rebuilds everything and then fits, because showAll inserts pictures at
        // their display sizes.
        showAll();
        fitPictures();
    });
    connect(contents_, &TKMemoContents::heldBytesChanged, this, &TKMemo::HeldBytesChanged);
    if (contents_ != &own_) {
        // Contents that go before the view leave it empty, with contents of its own.
        connect(contents_, &QObject::destroyed, this, [this] {
            // Switching to own_ before clearing keeps every later call off the destroyed contents.
            contents_ = &own_;
            clearView();
        });
        // The contents given may already hold paragraphs, so they are shown now.
        showAll();
    }
}

void TKMemo::clearView() {
    document()->clear();
    end_ = QTextCursor(document());
    // With firstParagraphShown_ false, the next paragraph reuses the document's empty block
    // instead of starting with a blank line.
    firstParagraphShown_ = false;
    fittedTo_ = -1;
}

void TKMemo::showAll() {
    clearView();
    const auto& paragraphs = Contents().Paragraphs;
    const auto& pictures = contents_->Pictures();
    // Each non-text block takes the next entry of Pictures in order; once the list runs out,
    // further image blocks are skipped.
    size_t next = 0;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        showParagraph();
        for (size_t b = 0; b < paragraphs[p].Blocks.size(); ++b) {
            if (auto* t = std::get_if<TKMemoTextBlock>(&paragraphs[p].Blocks[b]))
                showText(*t);
            else if (next < pictures.size())
                showImage(int(next++));
        }
    }
}

void TKMemo::showParagraph() {
    end_.movePosition(QTextCursor::End);
    if (firstParagraphShown_)
        end_.insertBlock(QTextBlockFormat(), QTextCharFormat());
    firstParagraphShown_ = true;
}

void TKMemo::showText(const TKMemoTextBlock& block) {
    QTextCharFormat f;
    // Only the low 24 bits are used as RGB; for example, 0xFF123456 shows as #123456.
    f.setForeground(QColor::fromRgb(block.Color & 0xFFFFFF));
    f.setFontPointSize(block.FontSize);
    end_.movePosition(QTextCursor::End);
    // A script no font shows takes no search through every font: its boxes come from the text's own.
    for (const auto& [piece, search] : FontSearchRuns(ShownText(block.Text))) {
        QTextCharFormat pf = f;
        if (!search)
            pf.setFontStyleStrategy(QFont::NoFontMerging);
        end_.insertText(piece, pf);
    }
}

void TKMemo::showImage(int index) {
    const TKMemoContents::Picture& p = contents_->Pictures()[size_t(index)];
    // A null image inserts nothing, so that picture has no place in the view.
    if (p.image.isNull())
        return;
    const auto& block = std::get<TKMemoImageBlock>(Contents().Paragraphs[p.paragraph].Blocks[p.block]);
    // A picture left out stands at its placeholder's size.
    const QSize size = TKMemoContents::IsPlaceholder(p.image)
                           ? p.image.size()
                           : TKMemoContents::ShownSize(block.DisplayWidth, block.DisplayHeight);
    // The index in the resource name gives each picture its own resource.
    const QUrl name(QStringLiteral("kmemo-picture:%1").arg(index));
    document()->addResource(QTextDocument::ImageResource, name, p.image);
    QTextImageFormat f;
    f.setName(name.toString());
    f.setWidth(size.width());
    f.setHeight(size.height());
    // This property is how fitPictures and mouseDoubleClickEvent find the picture again.
    f.setProperty(kPictureIndex, index);
    end_.movePosition(QTextCursor::End);
    end_.insertImage(f);
}

void TKMemo::CaretToEnd() {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

int TKMemo::ContentWidth() const {
    // The bar's width is also reserved whenever it may appear, so the width does not change when
    // the bar shows or hides.
    const int scrollBar =
        verticalScrollBar()->isVisible() || verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
            ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)
            : 0;
    // For example, contentsRect 400 wide, a 16-pixel bar and a margin of 5 give 400 - 16 - 10 =
    // 374. The result is never below 1.
    return std::max(1, contentsRect().width() - scrollBar - 2 * int(document()->documentMargin()));
}

void TKMemo::fitPictures() {
    const int width = ContentWidth();
    const auto& pictures = contents_->Pictures();
    if (pictures.empty() || width == fittedTo_)
        return;
    fittedTo_ = width;
    // Formats are collected first: changing one while walking the fragments would move the walk.
    std::vector<std::pair<int, QTextImageFormat>> changes;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextImageFormat f = fragment.charFormat().toImageFormat();
            if (!f.isValid() || !f.hasProperty(kPictureIndex))
                continue;
            const int index = f.intProperty(kPictureIndex);
            if (index < 0 || index >= static_cast<int>(pictures.size()))
                continue;
            const TKMemoContents::Picture& p = pictures[size_t(index)];
            const auto& block =
                std::get<TKMemoImageBlock>(Contents().Paragraphs[p.paragraph].Blocks[p.block]);
            const QSize own = TKMemoContents::IsPlaceholder(p.image)
                                  ? p.image.size()
                                  : TKMemoContents::ShownSize(block.DisplayWidth, block.DisplayHeight);
            int w = own.width(), h = own.height();
            if (w > width) {
                // The height is scaled by the same ratio and kept at least 1; for example, 600x400
                // fitted to 300 becomes 300x200.
                h = std::max(1, static_cast<int>(std::nearbyint(double(width) / w * h)));
                w = width;
            }
            // Pictures already at the wanted size are left out, so changes holds only real
            // changes.
            if (int(f.width()) == w && int(f.height()) == h)
                continue;
            f.setWidth(w);
            f.setHeight(h);
            changes.emplace_back(fragment.position(), f);
        }
    }
    for (const auto& [position, f] : changes) {
        QTextCursor c(document());
        c.setPosition(position);
        // A picture takes exactly one character, so position to position + 1 selects just it.
        c.setPosition(position + 1, QTextCursor::KeepAnchor);
        c.setCharFormat(f);
    }
}

void TKMemo::widthMayHaveChanged() {
    fitPictures();
    const int width = ContentWidth();
    // The signal fires only on a real change; the first call always fires, since lastWidth_ starts
    // at -1.
    if (width != lastWidth_) {
        lastWidth_ = width;
        emit ContentWidthChanged(width);
    }
}

void TKMemo::resizeEvent(QResizeEvent* e) {
    QTextEdit::resizeEvent(e);
    widthMayHaveChanged();
}

void TKMemo::showEvent(QShowEvent* e) {
    QTextEdit::showEvent(e);
    widthMayHaveChanged();
}

void TKMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    // The event position is in viewport coordinates; adding the scroll offsets turns it into
    // document coordinates.
    const QPointF at = e->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int pos = document()->documentLayout()->hitTest(at, Qt::ExactHit);
    // The point lies on the character at pos, or on the one before when past its middle.
    for (int p : {pos, pos - 1}) {
        if (p < 0)
            continue;
        QTextCursor c(document());
        c.setPosition(p);
        // This fails at the document end, and that position is then skipped.
        if (!c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor))
            continue;
        const QTextCharFormat f = c.charFormat();
        if (f.isImageFormat() && f.hasProperty(kPictureIndex)) {
            const int index = f.intProperty(kPictureIndex);
            if (index >= 0 && index < static_cast<int>(contents_->Pictures().size())) {
                emit ImageBlockDblClick(contents_->FullPicture(size_t(index)));
                return;
            }
        }
    }
    // Text, and tags whose index is out of range, get the default double-click handling.
    QTextEdit::mouseDoubleClickEvent(e);
}
