// The chat windows offscreen: a main window with its tables, the client module against a scripted
// peer on loopback, a fixed clock, a temporary program folder and the boxes, questions and dialogs
// recorded.
#pragma once

#include "AppServices.h"
#include "ChatRuntime.h"
#include "KMemoView.h"
#include "MemoryTable.h"
#include "RecorderUi.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "serverm.h"
#include "uchatlist.h"
#include "umessage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>

namespace chatwindows {

using namespace testsupport;

class OwnAddress : public NetEnv {
  public:
    std::string LocalAddress() override { return "10.0.0.1"; }
    std::optional<std::string> IfconfigOutput() override { return std::nullopt; }
};

// The progress window of a file call, not shown.
class NoProgress : public IProgressView {
  public:
    void SetProgress(int64_t, int64_t) override {}
};

class ChatWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        setAutoSave(false);
        AppServices s;
        s.ui = ui;
        s.net = std::make_shared<OwnAddress>();
        s.launcher = launcher;
        s.clock = [this] { return now; };
        s.programFolder = folder.path();
        s.ports.presencePort = 0;
        s.ports.httpPort = 0;
        s.ports.bindAddress = QHostAddress("127.0.0.1");
        s.ports.broadcast = QHostAddress("127.0.0.1");
        SetServices(s);
        TForm1::Hooks hooks;
        hooks.terminate = [] {};
        form = std::make_unique<TForm1>(nullptr, hooks);
        form->kbmuser->Open();
        module.MakeProgress = [] { return std::make_unique<NoProgress>(); };
        Dataserverm = &module;
        chatlist = std::make_unique<Tfrmchatlist>(*form);
        ConnectWindows(*form, *chatlist);
        addFriend("127.0.0.1", "amy", "m5", 1);
    }
    void TearDown() override {
        for (Tfmessage* w : std::vector<Tfmessage*>(form->chatwindows))
            delete w;
        chatlist.reset();
        form.reset();
        Dataserverm = nullptr;
        MessageLinks() = {};
    }

    // Automatic saving of chat logs, as the settings file says it.
    void setAutoSave(bool on) {
        folder.write("myname.ini",
                     QByteArray("[talvik]\nmyname=bob\nsavechatlog=") + (on ? "1" : "0") + "\n");
    }
    void addFriend(const std::string& ip, const std::string& cname, const std::string& mid, int status) {
        form->kbmuser->Append();
        form->kbmuser->FieldByName("IPstr")->SetAsString(ip);
        form->kbmuser->FieldByName("cname")->SetAsString(cname);
        form->kbmuser->FieldByName("status")->SetAsInteger(status);
        form->kbmuser->FieldByName("mid")->SetAsString(mid);
        form->kbmuser->Post();
    }
    Tfmessage* window(const std::string& mid = "m5") { return form->FindOrCreateChatWindow(mid); }
    // The chat logs below chatlog/, as paths relative to it.
    QStringList logs() {
        QStringList out;
        QDir root(folder.path() + "chatlog");
        for (const QString& d : root.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(root.filePath(d)).entryList(QDir::Files | QDir::Hidden))
                out << d + "/" + f;
        return out;
    }
    TKMemoDocument readLog(const QString& relative) {
        QFile f(folder.path() + "chatlog/" + relative);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
        const QByteArray bytes = f.readAll();
        TKMemoDocument d;
        LoadFromRTF(std::string_view(bytes.constData(), size_t(bytes.size())), d);
        return d;
    }

    TempProgramFolder folder;
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    QDateTime now{QDate(2026, 12, 14), QTime(9, 5, 7)};
    ScriptedPeer peer;
    TDataserverm module{peer.port()};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Tfrmchatlist> chatlist;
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
