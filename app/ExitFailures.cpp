#include "ExitFailures.h"

#include "AppLog.h"

#include <QFile>

#include <fcntl.h>

namespace {

// The room kept for the note, and the most of it read back.
constexpr qint64 kNoteRoom = 4096;
constexpr qint64 kMaxNoteBytes = 64 * 1024;

} // namespace

void ReportExitFailure(const QString& programFolder, const QString& what, const QString& text) {
    const QByteArray line = (what + ": " + text + "\n").toUtf8();
    qCWarning(lcApp).noquote() << "at exit:" << what + ": " + text;
    QFile note(programFolder + kExitFailuresFile);
    if (!note.open(QIODevice::WriteOnly | QIODevice::Append) || note.write(line) != line.size() ||
        !note.flush())
        qCWarning(lcApp).noquote() << "at exit: the note" << note.fileName() << "could not be written either";
}

QString TakeExitFailures(const QString& programFolder) {
    QFile note(programFolder + kExitFailuresFile);
    QString text;
    if (note.open(QIODevice::ReadWrite)) {
        text = QString::fromUtf8(note.read(kMaxNoteBytes)).trimmed();
        note.resize(0);
        // Blocks of the file's own, beyond its end: writing into them needs no free space.
        ::fallocate(note.handle(), FALLOC_FL_KEEP_SIZE, 0, kNoteRoom);
    }
    return text;
}
