// The lines logged to the program's categories (corvane.*) while a LoggedLines lives, their info
// lines turned on, each as "category: text".
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

class LoggedLines {
  public:
    LoggedLines() {
        {
            QMutexLocker l(&mutex_);
            lines_.clear();
        }
        QLoggingCategory::setFilterRules("corvane.*.info=true");
        old_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
            QMutexLocker l(&mutex_);
            lines_ << QString(ctx.category) + ": " + msg;
        });
    }
    ~LoggedLines() {
        qInstallMessageHandler(old_);
        QLoggingCategory::setFilterRules("");
    }
    QStringList lines() const {
        QMutexLocker l(&mutex_);
        return lines_;
    }
    // The lines that contain text.
    QStringList with(const QString& text) const { return lines().filter(text); }

  private:
    static inline QStringList lines_;
    static inline QMutex mutex_;
    QtMessageHandler old_;
};
