// Shared helpers of the GUI test binaries.
#pragma once

#include <QByteArray>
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

// Polls cond while spinning the event loop, up to timeout; true when cond came true.
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Does act until its effect is seen: act again when it fails (its window is not up yet) or when
// seen() has not come true within `each` of it. A loaded machine maps windows late and a window not
// yet ready drops the input it is sent. True when seen() came true within timeout.
bool retryUntil(const std::function<bool()>& act, const std::function<bool()>& seen,
                std::chrono::milliseconds timeout = std::chrono::seconds(60),
                std::chrono::milliseconds each = std::chrono::seconds(3));

} // namespace testsupport

#include "ProgramCopy.h"
