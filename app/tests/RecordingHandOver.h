// Test helpers of the chat service: a hand-over that records each record as one line, and encoded
// pictures.
#pragma once

#include "ChatHandOver.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <mutex>
#include <string>
#include <vector>

// "message|msg|cname|cip|cmid", "answer|cname|cip|cmid", "picture|WxH|cname|cip|cmid|format"; any
// thread. The bytes that came with the last picture are kept apart.
class RecordingHandOver : public IChatHandOver {
  public:
    void QueueMessage(const std::string& msg, const std::string& cname, const std::string& cip,
                      const std::string& cmid) override {
        add("message|" + msg + "|" + cname + "|" + cip + "|" + cmid);
    }
    void QueueAnswer(const std::string& cname, const std::string& cip, const std::string& cmid,
                     std::chrono::milliseconds) override {
        add("answer|" + cname + "|" + cip + "|" + cmid);
    }
    void QueuePicture(QImage picture, const std::string& cname, const std::string& cip,
                      const std::string& cmid, std::string bytes, std::string format) override {
        add("picture|" + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + "|" +
            cname + "|" + cip + "|" + cmid + "|" + format);
        std::lock_guard lock(m_);
        pictureBytes_ = std::move(bytes);
    }
    std::string pictureBytes() {
        std::lock_guard lock(m_);
        return pictureBytes_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return log_;
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(m_);
        log_.push_back(std::move(line));
    }
    std::mutex m_;
    std::vector<std::string> log_;
    std::string pictureBytes_;
};

// A w x h picture of one colour in the given format ("JPEG", "PNG").
inline QByteArray EncodedPicture(int w, int h, const char* format) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(30, 200, 60));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}
