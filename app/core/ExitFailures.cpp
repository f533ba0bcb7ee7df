#include "ExitFailures.h"

#include "AppLog.h"
#include "SafeOpen.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The room kept for the note, and the most of it read back.
constexpr qint64 kNoteRoom = 4096;
constexpr qint64 kMaxNoteBytes = 64 * 1024;

std::string noteFile(const QString& programFolder) {
    return QFile::encodeName(programFolder + kExitFailuresFile).toStdString();
}

} // namespace

void ReportExitFailure(const QString& programFolder, const QString& what, const QString& text) {
    const QByteArray line = (what + ": " + text + "\n").toUtf8();
    qCWarning(lcApp).noquote() << "at exit:" << what + ": " + text;
    const std::string path = noteFile(programFolder);
    std::string why;
    // Never through a link, never into a FIFO or device, never into a file of another name: only the
    // note itself, made when missing.
    const int fd = OpenSoleFile(path, O_WRONLY | O_APPEND | O_CREAT, &why);
    if (fd >= 0) {
        ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
        if (n != line.size())
            why = n < 0 ? std::strerror(errno) : "the disk is full";
        ::close(fd);
        if (n == line.size())
            return;
    }
    qCWarning(lcApp).noquote() << "at exit: the note" << QString::fromStdString(path)
                               << "could not be written either:" << QString::fromStdString(why);
}

QString TakeExitFailures(const QString& programFolder) {
    const std::string path = noteFile(programFolder);
    std::string why;
    // Read and emptied only when it is the note alone: a hard link to a user's file is neither.
    const int fd = OpenSoleFile(path, O_RDWR | O_CREAT, &why);
    if (fd < 0) {
        qCWarning(lcApp).noquote() << "the note of the last exit" << QString::fromStdString(path)
                                   << "is not used:" << QString::fromStdString(why);
        return {};
    }
    QByteArray bytes(kMaxNoteBytes, Qt::Uninitialized);
    ssize_t n = 0;
    while ((n = ::read(fd, bytes.data(), size_t(bytes.size()))) < 0 && errno == EINTR)
        ;
    if (n < 0)
        qCWarning(lcApp).noquote() << "the note of the last exit" << QString::fromStdString(path)
                                   << "cannot be read:" << std::strerror(errno);
    const QString text = QString::fromUtf8(bytes.constData(), n > 0 ? qsizetype(n) : 0).trimmed();
    if (::ftruncate(fd, 0) != 0)
        qCWarning(lcApp).noquote() << "the note of the last exit" << QString::fromStdString(path)
                                   << "cannot be emptied:" << std::strerror(errno);
    // Blocks of the file's own, beyond its end: writing into them needs no free space.
    else if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kNoteRoom) != 0)
        qCInfo(lcApp).noquote() << "no room kept for the note of the next exit"
                                << QString::fromStdString(path) << std::strerror(errno);
    ::close(fd);
    return text;
}
