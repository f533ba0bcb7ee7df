#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace testsupport {

TempProgramFolder::TempProgramFolder() {
    dir_.setAutoRemove(true);
}

QString TempProgramFolder::path() const {
    return dir_.path() + "/";
}

void TempProgramFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray TempProgramFolder::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ProgramCopy::ProgramCopy(const QString& programPath, const TempProgramFolder& folder) {
    program_ = folder.file(QFileInfo(programPath).fileName());
    QFile::remove(program_);
    QFile::copy(programPath, program_);
    QFile::setPermissions(program_, QFile::permissions(programPath));
    proc_.setWorkingDirectory(folder.path());
    proc_.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramCopy::~ProgramCopy() {
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

bool ProgramCopy::start(const QStringList& args, const QStringList& extraEnv) {
    QStringList env = QProcess::systemEnvironment();
    env << "QT_QPA_PLATFORM=offscreen";
    env << extraEnv;
    proc_.setEnvironment(env);
    proc_.start(program_, args);
    return proc_.waitForStarted(5000);
}

bool ProgramCopy::waitForExit(int ms) {
    bool done = proc_.state() == QProcess::NotRunning || proc_.waitForFinished(ms);
    out_ += proc_.readAll();
    return done;
}

void ProgramCopy::terminate() {
    if (proc_.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
}

QByteArray ProgramCopy::output() {
    out_ += proc_.readAll();
    return out_;
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!cond()) {
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace testsupport
