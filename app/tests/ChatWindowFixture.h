// The chat windows offscreen: a run of the program (its core and windows) whose client module calls a
// scripted peer on loopback, with a fixed clock, a temporary program folder and the boxes,
// questions and dialogs recorded.
#pragma once

#include "ChatHandOver.h"
#include "FakeServices.h"
#include "KMemoView.h"
#include "MemoryTable.h"
#include "Run.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "serverm.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStackedWidget>

#include <memory>

namespace chatwindows {

using namespace testsupport;

class ChatWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        setAutoSave(false);
        fake.config.ports.peerPort = peer.port();
        fake.ui->progress = [] { return std::make_unique<NoProgress>(); };
        run = std::make_unique<TRun>(fake.Build());
        run->core.kbmuser->Open();
        addFriend("127.0.0.1", "amy", "m5", 1);
    }
    void TearDown() override { run.reset(); }

    // Automatic saving of chat logs, as the settings file says it, and in force.
    void setAutoSave(bool on) {
        fake.folder.write("myname.ini",
                          QByteArray("[talvik]\nmyname=bob\nsavechatlog=") + (on ? "1" : "0") + "\n");
        if (run)
            run->core.Settings().ReadSaveChatLog();
    }
    void addFriend(const std::string& ip, const std::string& cname, const std::string& mid, int status) {
        TMemoryTable& t = *run->core.kbmuser;
        t.Append();
        t.FieldByName("IPstr")->SetAsString(ip);
        t.FieldByName("cname")->SetAsString(cname);
        t.FieldByName("status")->SetAsInteger(status);
        t.FieldByName("mid")->SetAsString(mid);
        t.Post();
    }
    TMessenger& core() { return run->core; }
    // The unread count of the friend of mid; -1 without one.
    int unread(const std::string& mid) {
        TMemoryTable& t = *run->core.kbmuser;
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("mid")->AsString() == mid)
                return t.FieldByName("count")->AsInteger();
        return -1;
    }
    TForm1& form() { return run->form; }
    Tfrmchatlist& chatlist() { return run->chatlist; }
    Tfmessage* window(const std::string& mid = "m5") { return run->FindOrCreateChatWindow(mid); }
    // The chat window last placed in the conversation list.
    Tfmessage* current() { return qobject_cast<Tfmessage*>(run->chatlist.Current()); }
    // The chat logs below chatlog/, as paths relative to it.
    QStringList logs() {
        QStringList out;
        QDir root(fake.folder.path() + "chatlog");
        for (const QString& d : root.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(root.filePath(d)).entryList(QDir::Files | QDir::Hidden))
                out << d + "/" + f;
        return out;
    }
    TKMemoDocument readLog(const QString& relative) {
        QFile f(fake.folder.path() + "chatlog/" + relative);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
        const QByteArray bytes = f.readAll();
        TKMemoDocument d;
        LoadFromRTF(std::string_view(bytes.constData(), size_t(bytes.size())), d);
        return d;
    }

    ScriptedPeer peer;
    FakeServices fake;
    std::shared_ptr<RecorderUi>& ui = fake.ui;
    std::shared_ptr<FakeLauncher>& launcher = fake.launcher;
    QDateTime& now = fake.now;
    TempProgramFolder& folder = fake.folder;
    std::unique_ptr<TRun> run;
};

inline TKMemoBlock textBlock(std::string s, uint32_t color, double size) {
    return TKMemoTextBlock{std::move(s), color, size};
}

// The memo's paragraphs as lines of their text blocks ("[picture WxH]" for a picture).
inline std::vector<std::string> memoLines(const TKMemoDocument& d) {
    std::vector<std::string> out;
    for (auto& p : d.Paragraphs) {
        std::string line;
        for (auto& b : p.Blocks) {
            if (auto* t = std::get_if<TKMemoTextBlock>(&b))
                line += t->Text;
            else
                line += "[picture " + std::to_string(std::get<TKMemoImageBlock>(b).DisplayWidth) + "x" +
                        std::to_string(std::get<TKMemoImageBlock>(b).DisplayHeight) + "]";
        }
        out.push_back(line);
    }
    return out;
}

} // namespace chatwindows
