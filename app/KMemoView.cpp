/*
 * Shows a TKMemoDocument in a read-only QTextEdit while doc_ keeps the full contents. Appends go
 * through end_, a separate cursor, and each picture is also recorded in pictures_. The picture's
 * index is stored in its image format, which lets fitting and double clicks find it. heldBytes_
 * tracks text, picture bytes, shown copies and paragraphs, and every change emits
 * HeldBytesChanged. fitPictures narrows the pictures to the content width on resize, on show and
 * when a wide picture is added.
 */
#include "KMemoView.h"

#include "Classes.h"
#include "Limits.h"
#include "ShownContent.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QMouseEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// The index of a picture in the memo's list, kept in the image format of its character.
constexpr int kPictureIndex = QTextFormat::UserProperty + 1;

// Zero or negative sizes become 1 pixel, and larger ones are capped at kMaxShownSide.
QSize shownSize(int displayWidth, int displayHeight) {
    return {std::clamp(displayWidth, 1, TKMemo::kMaxShownSide),
            std::clamp(displayHeight, 1, TKMemo::kMaxShownSide)};
}

} // namespace

TKMemo::TKMemo(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(5);
    // end_ appends independently of the user's caret.
    end_ = QTextCursor(document());
}

void TKMemo::Clear() {
    doc_.Clear();
    pictures_.clear();
    fittedTo_ = -1;
    skippedPictures_ = 0;
    // Adding the negative count brings heldBytes_ to zero with a single signal.
    hold(-heldBytes_);
    document()->clear();
    end_ = QTextCursor(document());
    firstParagraphShown_ = false;
}

void TKMemo::showParagraph() {
    end_.movePosition(QTextCursor::End);
    // An empty document already has one block, which the first paragraph uses. Each later
    // paragraph inserts a new block.
    if (firstParagraphShown_)
        end_.insertBlock(QTextBlockFormat(), QTextCharFormat());
    firstParagraphShown_ = true;
}

void TKMemo::AddParagraph() {
    doc_.AddParagraph();
    showParagraph();
    hold(kConversationParagraphBytes);
}

void TKMemo::showText(const TKMemoTextBlock& block) {
    QTextCharFormat f;
    // Only the low 24 bits are used as RGB; any top byte is ignored.
    f.setForeground(QColor::fromRgb(block.Color & 0xFFFFFF));
    f.setFontPointSize(block.FontSize);
    end_.movePosition(QTextCursor::End);
    end_.insertText(ShownText(block.Text), f);
}

void TKMemo::AddText(const std::string& text, uint32_t color, double fontSize) {
    if (doc_.Paragraphs.empty())
        AddParagraph();
    TKMemoTextBlock block{text, color, fontSize};
    showText(block);
    doc_.AddBlock(std::move(block));
    // Counts the bytes of the stored text, not of its shown form.
    hold(int64_t(text.size()));
}

void TKMemo::hold(int64_t bytes) {
    if (bytes == 0)
        return;
    heldBytes_ += bytes;
    emit HeldBytesChanged(heldBytes_);
}

void TKMemo::showImage(const QImage& shown, int displayWidth, int displayHeight) {
    // Takes the last entry of pictures_, so the caller must push the picture first. A null image
    // keeps its entry but inserts nothing.
    const int index = static_cast<int>(pictures_.size()) - 1;
    if (shown.isNull())
        return;
    const int w = shownSize(displayWidth, displayHeight).width();
    const int h = shownSize(displayWidth, displayHeight).height();
    const QUrl name(QStringLiteral("kmemo-picture:%1").arg(index));
    document()->addResource(QTextDocument::ImageResource, name, shown);
    QTextImageFormat f;
    f.setName(name.toString());
    f.setWidth(w);
    f.setHeight(h);
    // The index lets fitPictures and mouseDoubleClickEvent find this picture's entry.
    f.setProperty(kPictureIndex, index);
    end_.movePosition(QTextCursor::End);
    end_.insertImage(f);
}

void TKMemo::AddImage(const QImage& picture, int displayWidth, int displayHeight, std::string bytes,
                      TKMemoImageFormat format) {
    if (doc_.Paragraphs.empty())
        AddParagraph();
    TKMemoImageBlock block;
    block.Format = format;
    // The picture may be a reduced decode: its size in the file is the one its bytes declare.
    const std::optional<QSize> declared = bytes.empty() ? std::nullopt : DeclaredPictureSize(bytes);
    block.Data = std::move(bytes);
    block.Width = declared ? declared->width() : picture.width();
    block.Height = declared ? declared->height() : picture.height();
    block.DisplayWidth = displayWidth;
    block.DisplayHeight = displayHeight;
    const QImage shown = ShownCopy(picture, shownSize(displayWidth, displayHeight));
    // The block count is taken before AddBlock, so it becomes the new block's index.
    pictures_.push_back({doc_.Paragraphs.size() - 1, doc_.Paragraphs.back().Blocks.size(), shown});
    hold(int64_t(block.Data.size()) + shown.sizeInBytes());
    doc_.AddBlock(std::move(block));
    showImage(shown, displayWidth, displayHeight);
    // Only a picture wider than the content forces a refit, and resetting fittedTo_ makes it run
    // even at an unchanged width.
    if (displayWidth > ContentWidth()) {
        fittedTo_ = -1;
        fitPictures();
    }
}

void TKMemo::SetContents(TKMemoDocument doc) {
    Clear();
    doc_ = std::move(doc);
    int64_t held = 0, pixels = 0;
    for (size_t p = 0; p < doc_.Paragraphs.size(); ++p) {
        showParagraph();
        held += kConversationParagraphBytes;
        const auto& blocks = doc_.Paragraphs[p].Blocks;
        for (size_t b = 0; b < blocks.size(); ++b) {
            if (auto* t = std::get_if<TKMemoTextBlock>(&blocks[b])) {
                showText(*t);
                held += int64_t(t->Text.size());
                continue;
            }
            const auto& img = std::get<TKMemoImageBlock>(blocks[b]);
            held += int64_t(img.Data.size());
            const std::optional<QSize> declared = DeclaredPictureSize(img.Data);
            const int64_t n = declared ? int64_t(declared->width()) * declared->height() : 0;
            QImage shown;
            // The budget is checked picture by picture, so after one picture is skipped, a later
            // smaller one may still be decoded. A picture with no declared size keeps a null image
            // and shows nothing.
            if (declared && pixels + n > kMaxLogPicturePixels) {
                ++skippedPictures_;
                shown = PicturePlaceholder();
            } else if (declared) {
                pixels += n;
                const QSize size = shownSize(img.DisplayWidth, img.DisplayHeight)
                                       .boundedTo(QSize(kMaxPictureCopySide, kMaxPictureCopySide));
                shown = ShownCopy(DecodePictureBytes(img.Data, size), size);
            }
            held += shown.sizeInBytes();
            pictures_.push_back({p, b, shown});
            // A placeholder is shown at its own size, not at the block's display size.
            if (shown.cacheKey() == PicturePlaceholder().cacheKey())
                showImage(shown, shown.width(), shown.height());
            else
                showImage(shown, img.DisplayWidth, img.DisplayHeight);
        }
    }
    fitPictures();
    // One hold for the whole contents, so only one signal is emitted.
    hold(held);
}

void TKMemo::CaretToEnd() {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

int TKMemo::ContentWidth() const {
    // The bar's width is reserved whenever the policy allows a bar, not only while it is shown, so
    // the width stays the same as the bar comes and goes.
    const int scrollBar =
        verticalScrollBar()->isVisible() || verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
            ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)
            : 0;
    return std::max(1, contentsRect().width() - scrollBar - 2 * int(document()->documentMargin()));
}

void TKMemo::fitPictures() {
    const int width = ContentWidth();
    if (pictures_.empty() || width == fittedTo_)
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
            if (index < 0 || index >= static_cast<int>(pictures_.size()))
                continue;
            const Picture& p = pictures_[index];
            const auto& block = std::get<TKMemoImageBlock>(doc_.Paragraphs[p.paragraph].Blocks[p.block]);
            // A picture left out stands at its placeholder's size.
            const QSize own = p.image.cacheKey() == PicturePlaceholder().cacheKey()
                                  ? p.image.size()
                                  : shownSize(block.DisplayWidth, block.DisplayHeight);
            int w = own.width(), h = own.height();
            // Keeps the aspect ratio. Example: 800x600 at width 400 gives h = 400/800*600 = 300.
            if (w > width) {
                h = std::max(1, static_cast<int>(std::nearbyint(double(width) / w * h)));
                w = width;
            }
            if (int(f.width()) == w && int(f.height()) == h)
                continue;
            f.setWidth(w);
            f.setHeight(h);
            changes.emplace_back(fragment.position(), f);
        }
    }
    // Each picture is one character, so position to position+1 selects exactly it.
    for (const auto& [position, f] : changes) {
        QTextCursor c(document());
        c.setPosition(position);
        c.setPosition(position + 1, QTextCursor::KeepAnchor);
        c.setCharFormat(f);
    }
}

void TKMemo::resizeEvent(QResizeEvent* e) {
    QTextEdit::resizeEvent(e);
    fitPictures();
}

void TKMemo::showEvent(QShowEvent* e) {
    QTextEdit::showEvent(e);
    fitPictures();
}

void TKMemo::encodePictures() {
    for (Picture& p : pictures_) {
        auto& block = std::get<TKMemoImageBlock>(doc_.Paragraphs[p.paragraph].Blocks[p.block]);
        // Pictures that already have bytes, or show nothing, are skipped; on a failure, the
        // pictures before it keep their PNG bytes.
        if (!block.Data.empty() || p.image.isNull())
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!p.image.save(&buffer, "PNG"))
            throw Exception("Cannot store a picture of the memo as PNG");
        block.Format = TKMemoImageFormat::PNG;
        block.Data = png.toStdString();
    }
}

void TKMemo::SaveToFile(const QString& fileName) {
    encodePictures();
    const std::string rtf = SaveToRTF(doc_);
    // QSaveFile replaces the file only on commit, so a failed write leaves the old file in place.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(rtf.data(), static_cast<qint64>(rtf.size())) != qint64(rtf.size()) || !f.commit())
        throw Exception("Cannot write file \"" + fileName.toStdString() +
                        "\": " + f.errorString().toStdString());
}

void TKMemo::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " +
                          f.errorString().toStdString());
    // The size is checked before anything is read.
    if (f.size() > kMaxRTFFileBytes)
        throw ERTFError("RTF file larger than " + std::to_string(kMaxRTFFileBytes) + " bytes");
    const QByteArray bytes = f.readAll();
    TKMemoDocument doc;
    try {
        LoadFromRTF(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
    } catch (const ERTFError&) {
        // What was parsed before the error is shown, then the error is raised again.
        SetContents(std::move(doc));
        throw;
    }
    SetContents(std::move(doc));
}

QImage TKMemo::fullPicture(size_t index) const {
    const Picture& p = pictures_[index];
    const auto& block = std::get<TKMemoImageBlock>(doc_.Paragraphs[p.paragraph].Blocks[p.block]);
    if (!block.Data.empty()) {
        // Decoded without a size bound. When decoding fails, the kept copy is used instead, and a
        // placeholder gives a null image.
        QImage full = DecodePictureBytes(block.Data, QSize(INT_MAX, INT_MAX));
        if (!full.isNull())
            return full;
    }
    return p.image.cacheKey() == PicturePlaceholder().cacheKey() ? QImage() : p.image;
}

void TKMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    // The event position is in viewport coordinates; adding the scroll offsets gives document
    // coordinates for hitTest.
    const QPointF at = e->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int pos = document()->documentLayout()->hitTest(at, Qt::ExactHit);
    // The point lies on the character at pos, or on the one before when past its middle.
    for (int p : {pos, pos - 1}) {
        if (p < 0)
            continue;
        QTextCursor c(document());
        c.setPosition(p);
        // Fails at the document's end, where no character follows.
        if (!c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor))
            continue;
        const QTextCharFormat f = c.charFormat();
        if (f.isImageFormat() && f.hasProperty(kPictureIndex)) {
            const int index = f.intProperty(kPictureIndex);
            if (index >= 0 && index < static_cast<int>(pictures_.size())) {
                emit ImageBlockDblClick(fullPicture(size_t(index)));
                return;
            }
        }
    }
    // A click that is not on a picture gets the default behaviour.
    QTextEdit::mouseDoubleClickEvent(e);
}
