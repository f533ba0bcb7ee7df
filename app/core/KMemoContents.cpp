/*
 * Holds a memo's document together with a shown copy of each picture and a running count of the
 * memory it uses. Each append changes doc_ and pictures_, emits its own signal, then calls hold,
 * which adds to heldBytes_ and emits heldBytesChanged. SetContents rebuilds pictures_ from a whole
 * document and decodes pictures only within a pixel budget. ToRTF and SaveToFile first give every
 * picture without bytes a PNG encoding, so the file keeps each picture.
 */
#include "KMemoContents.h"

#include "Classes.h"
#include "Limits.h"
#include "SafeOpen.h"
#include "ShownContent.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

TKMemoContents::TKMemoContents(QObject* parent) : QObject(parent) {}

QSize TKMemoContents::ShownSize(int displayWidth, int displayHeight) {
    // Each side is clamped separately: a display size of 0 x 20000 is shown at 1 x 16384.
    return {std::clamp(displayWidth, 1, kMaxShownSide), std::clamp(displayHeight, 1, kMaxShownSide)};
}

bool TKMemoContents::IsPlaceholder(const QImage& image) {
    // The comparison is by cache key, not by pixels.
    return image.cacheKey() == PicturePlaceholder().cacheKey();
}

void TKMemoContents::hold(int64_t bytes) {
    // A zero change emits no signal.
    if (bytes == 0)
        return;
    heldBytes_ += bytes;
    emit heldBytesChanged(heldBytes_);
}

void TKMemoContents::Clear() {
    doc_.Clear();
    pictures_.clear();
    skippedPictures_ = 0;
    emit cleared();
    // Subtracting the whole total brings it to zero, after the views were told to clear.
    hold(-heldBytes_);
}

void TKMemoContents::AddParagraph() {
    doc_.AddParagraph();
    emit paragraphAdded();
    hold(kConversationParagraphBytes);
}

void TKMemoContents::AddText(const std::string& text, uint32_t color, double fontSize) {
    // A paragraph made here is counted through AddParagraph's own hold.
    if (doc_.Paragraphs.empty())
        AddParagraph();
    doc_.AddBlock(TKMemoTextBlock{text, color, fontSize});
    emit textAdded(std::get<TKMemoTextBlock>(doc_.Paragraphs.back().Blocks.back()));
    // The whole text counts in bytes, not only the part a view shows.
    hold(int64_t(text.size()));
}

void TKMemoContents::AddImage(const QImage& picture, int displayWidth, int displayHeight, std::string bytes,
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
    const QImage shown = ShownCopy(picture, ShownSize(displayWidth, displayHeight));
    // The block's index is taken before AddBlock appends it: with two blocks in the last
    // paragraph, the new one is block 2.
    pictures_.push_back({doc_.Paragraphs.size() - 1, doc_.Paragraphs.back().Blocks.size(), shown});
    // The cost is read before the bytes are moved into the document.
    const int64_t held = int64_t(block.Data.size()) + shown.sizeInBytes();
    doc_.AddBlock(std::move(block));
    // The new picture is always the last entry of pictures_.
    emit imageAdded(int(pictures_.size()) - 1);
    hold(held);
}

void TKMemoContents::SetContents(TKMemoDocument doc) {
    doc_ = std::move(doc);
    pictures_.clear();
    skippedPictures_ = 0;
    // pixels sums the declared pixels of the pictures decoded so far, across the whole document.
    int64_t held = 0, pixels = 0;
    for (size_t p = 0; p < doc_.Paragraphs.size(); ++p) {
        held += kConversationParagraphBytes;
        const auto& blocks = doc_.Paragraphs[p].Blocks;
        for (size_t b = 0; b < blocks.size(); ++b) {
            if (auto* t = std::get_if<TKMemoTextBlock>(&blocks[b])) {
                held += int64_t(t->Text.size());
                continue;
            }
            const auto& img = std::get<TKMemoImageBlock>(blocks[b]);
            held += int64_t(img.Data.size());
            const std::optional<QSize> declared = DeclaredPictureSize(img.Data);
            const int64_t n = declared ? int64_t(declared->width()) * declared->height() : 0;
            QImage shown;
            // Each picture is checked on its own. With a limit of 100 and pictures of 60, 50 and
            // 30 pixels, the first is decoded, the second gets the placeholder (110 > 100), and
            // the third is decoded (90).
            if (declared && pixels + n > kMaxLogPicturePixels) {
                ++skippedPictures_;
                shown = PicturePlaceholder();
            } else if (declared) {
                pixels += n;
                const QSize size = ShownSize(img.DisplayWidth, img.DisplayHeight)
                                       .boundedTo(QSize(kMaxPictureCopySide, kMaxPictureCopySide));
                shown = ShownCopy(DecodePictureBytes(img.Data, size), size);
            }
            held += shown.sizeInBytes();
            pictures_.push_back({p, b, shown});
        }
    }
    emit replaced();
    // Only the difference is held, so heldBytes_ ends at the new total.
    hold(held - heldBytes_);
}

QImage TKMemoContents::FullPicture(size_t index) const {
    const Picture& p = pictures_.at(index);
    const auto& block = std::get<TKMemoImageBlock>(doc_.Paragraphs[p.paragraph].Blocks[p.block]);
    if (!block.Data.empty()) {
        // The full picture is decoded without a size bound; if decoding fails, the kept copy is
        // used instead.
        QImage full = DecodePictureBytes(block.Data, QSize(INT_MAX, INT_MAX));
        if (!full.isNull())
            return full;
    }
    // A placeholder stands for no picture, so the viewer gets a null image.
    return IsPlaceholder(p.image) ? QImage() : p.image;
}

void TKMemoContents::encodePictures() {
    for (Picture& p : pictures_) {
        auto& block = std::get<TKMemoImageBlock>(doc_.Paragraphs[p.paragraph].Blocks[p.block]);
        // Blocks that already have bytes keep them; null copies have nothing to encode.
        if (!block.Data.empty() || p.image.isNull())
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!p.image.save(&buffer, "PNG"))
            throw Exception("会话中的图片无法存为 PNG");
        block.Format = TKMemoImageFormat::PNG;
        // The bytes stay in the document, so later saves reuse them and FullPicture can decode
        // them.
        block.Data = png.toStdString();
    }
}

std::string TKMemoContents::ToRTF() {
    encodePictures();
    return SaveToRTF(doc_);
}

std::optional<std::string> TKMemoContents::ToRTF(const std::function<bool()>& inTime) {
    encodePictures();
    return SaveToRTF(doc_, inTime);
}

void TKMemoContents::SaveToFile(const QString& fileName) {
    const std::string rtf = ToRTF();
    QSaveFile f(fileName);
    // QSaveFile replaces the file only on commit, so a failed write leaves the old file as it was.
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(rtf.data(), static_cast<qint64>(rtf.size())) != qint64(rtf.size()) || !f.commit())
        throw Exception("无法写入文件 \"" + fileName.toStdString() + "\": " + f.errorString().toStdString());
}

void TKMemoContents::LoadFromFile(const QString& fileName) {
    // Only a regular file: a FIFO or a device in a log's place would hold the window.
    std::string bytes, why;
    bool tooLarge = false;
    if (!ReadRegularFile(QFile::encodeName(fileName).toStdString(), bytes, &why, kMaxRTFFileBytes, nullptr,
                         &tooLarge)) {
        if (tooLarge)
            throw ERTFError("RTF 文件大于 " + std::to_string(kMaxRTFFileBytes) + " 字节");
        throw EFOpenError("无法打开文件 \"" + fileName.toStdString() + "\": " + why);
    }
    TKMemoDocument doc;
    try {
        LoadFromRTF(bytes, doc);
    } catch (const ERTFError&) {
        SetContents(std::move(doc));
        throw;
    }
    SetContents(std::move(doc));
}
