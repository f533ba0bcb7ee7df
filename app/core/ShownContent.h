// What a chat memo shows of what it holds: a bounded display form of a text, a copy of a picture no
// larger than it is shown, and pictures decoded from their bytes with their declared size checked
// first. The memo keeps the whole text and the picture's bytes for its file.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <string_view>

// The text as one paragraph of the view: line breaks become line separators; at most
// kMaxShownTextUnits UTF-16 units, kMaxShownTextLines breaks and kMaxShownTextRuns changes of script
// or direction, at most kMaxShownMarks combining marks on one letter; a cut text ends in a marker
// that says how much is not shown.
QString ShownText(std::string_view utf8);

// picture reduced to at most shown (and kMaxPictureCopySide) a side; smaller pictures as they are.
QImage ShownCopy(const QImage& picture, QSize shown);

// The size the picture's header declares, read without decoding; none when no reader knows the bytes.
std::optional<QSize> DeclaredPictureSize(std::string_view bytes);

// Whether a picture of that size passes the allocation limit (four bytes a pixel).
bool PictureSizeAllowed(QSize size);

// The picture in bytes, decoded to fit within box (keeping its proportions; smaller pictures at their
// own size). Null when unreadable or when its declared size passes the allocation limit.
QImage DecodePictureBytes(std::string_view bytes, QSize box);

// What stands for a picture that is not decoded; one image shared by every use.
QImage PicturePlaceholder();
