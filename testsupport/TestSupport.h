// Shared helpers of the GUI test binaries.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

// A fresh program folder (ends in "/"), removed with the object.
class TempProgramFolder {
  public:
    TempProgramFolder();
    QString path() const; // with trailing "/"
    QString file(const QString& name) const { return path() + name; }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

  private:
    QTemporaryDir dir_;
};

// A copy of the program in its own folder, started with the offscreen platform.
class ProgramCopy {
  public:
    // Copies the binary at programPath into folder.
    ProgramCopy(const QString& programPath, const TempProgramFolder& folder);
    ~ProgramCopy();
    bool start(const QStringList& args = {}, const QStringList& extraEnv = {});
    // Waits for the process to end; false on time-out.
    bool waitForExit(int ms = 10000);
    void terminate(); // SIGTERM
    int exitCode() const { return proc_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return proc_.exitStatus(); }
    QByteArray output(); // stdout + stderr read so far
    QString programPath() const { return program_; }
    QProcess& process() { return proc_; }

  private:
    QString program_;
    QProcess proc_;
    QByteArray out_;
};

// Polls cond while spinning the event loop, up to timeout; true when cond came true.
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace testsupport
