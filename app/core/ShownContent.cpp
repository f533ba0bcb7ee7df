/*
 * Produces what a chat memo displays from its content. ShownText walks the UTF-16 form of a UTF-8
 * text once, copying characters while it counts line breaks, changes of script or direction and
 * stacked combining marks, and stops at the first limit reached, adding a marker with the count of
 * units left out. ShownCopy and DecodePictureBytes both bound the size of the image they return;
 * the latter and DeclaredPictureSize read the bytes through the same allocation-limited reader.
 */
#include "ShownContent.h"

#include "Limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace {

bool explicitDirection(char32_t cp) {
    switch (QChar::direction(cp)) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

} // namespace

QString ShownText(std::string_view utf8) {
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString out;
    out.reserve(std::min<qsizetype>(s.size(), kMaxShownTextUnits));
    int lines = 0, marks = 0, runs = 0;
    QChar::Script script = QChar::Script_Unknown;
    qsizetype i = 0;
    while (i < s.size() && out.size() < kMaxShownTextUnits) {
        const QChar c = s[i];
        if (c == '\r' || c == '\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            // The break that would pass the limit is not shown; the text ends there and everything
            // from it on counts as left out.
            if (lines == kMaxShownTextLines)
                break;
            ++lines;
            marks = 0;
            out += QChar(QChar::LineSeparator);
            // A "\r\n" pair is one break, so "a\r\nb" becomes 'a', a line separator and 'b', with
            // lines at 1.
            i += c == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        // A lone surrogate is not combined; it is taken and copied as a single unit.
        const bool pair = c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(c, s[i + 1]) : c.unicode();
        const qsizetype n = pair ? 2 : 1;
        // Each change of script or direction starts a run the view lays out and draws apart.
        const QChar::Script own = QChar::script(cp);
        const bool scripted = own != QChar::Script_Common && own != QChar::Script_Inherited &&
                              own != QChar::Script_Unknown;
        // The first scripted character starts no run, because script is still Unknown; digits,
        // spaces and other Common or Inherited characters never change it. In "abc" followed by
        // Cyrillic letters, one run is counted at the first Cyrillic letter.
        if ((scripted && script != QChar::Script_Unknown && own != script) || explicitDirection(cp)) {
            if (runs == kMaxShownTextRuns)
                break;
            ++runs;
        }
        if (scripted)
            script = own;
        if (!QChar::isMark(cp))
            marks = 0;
        // Marks beyond kMaxShownMarks on one letter are dropped without ending the text; the
        // increment only happens for marks, by short-circuit.
        if (!QChar::isMark(cp) || ++marks <= kMaxShownMarks)
            out.append(s.constData() + i, n);
        i += n;
    }
    // The count is UTF-16 units of the source from the stop on, line breaks included.
    if (i < s.size())
        out += QStringLiteral(" ……[消息过长, 其余 %1 字未显示, 全文保存在会话记录中]").arg(s.size() - i);
    return out;
}

QImage ShownCopy(const QImage& picture, QSize shown) {
    if (picture.isNull())
        return {};
    // Each side is clamped on its own, so proportions follow shown: 4000×3000 shown at 200×150
    // gives 200×150, and a 0×0 shown gives 1×1.
    const QSize target(std::clamp(shown.width(), 1, std::min(kMaxPictureCopySide, picture.width())),
                       std::clamp(shown.height(), 1, std::min(kMaxPictureCopySide, picture.height())));
    if (target == picture.size())
        return picture;
    return picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// fromRawData does not copy, so the bytes must outlive the reader; the members are declared in the
// order each needs the one before.
struct BytesReader {
    explicit BytesReader(std::string_view bytes)
        : data(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))), buffer(&data) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setAllocationLimit(kPictureAllocationLimitMB);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

} // namespace

std::optional<QSize> DeclaredPictureSize(std::string_view bytes) {
    BytesReader r(bytes);
    const QSize size = r.reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

bool PictureSizeAllowed(QSize size) {
    // Computed in 64 bits, so large sides cannot overflow. With a limit of 256 MB, 8192 × 8192 × 4
    // = 268435456 bytes is just allowed.
    return size.isValid() && int64_t(size.width()) * size.height() * 4 <= int64_t(kPictureAllocationLimitMB) << 20;
}

QImage DecodePictureBytes(std::string_view bytes, QSize box) {
    BytesReader r(bytes);
    const QSize size = r.reader.size();
    // When the format tells no size, the picture is read at full size and only the reader's
    // allocation limit bounds it.
    if (size.isValid()) {
        // A scaled decode would pass a declared size the allocation limit refuses.
        if (!PictureSizeAllowed(size))
            return {};
        if (size.width() > box.width() || size.height() > box.height())
            r.reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    return r.reader.read();
}

QImage PicturePlaceholder() {
    // Built on first call; a function-local static is initialized only once, even when threads
    // race.
    static const QImage placeholder = [] {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(QColor(0xE0, 0xE0, 0xE0));
        QPainter p(&image);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawRect(image.rect().adjusted(0, 0, -1, -1));
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("图片未显示"));
        return image;
    }();
    return placeholder;
}
