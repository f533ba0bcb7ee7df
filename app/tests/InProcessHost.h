// One host of a two-host test made of this test process: the program's own windows, client module
// and server, made as its start-up makes them, with a user interface of the test's. Hold a NetnsScope
// on the host's namespace before making it (TwoHosts.h): its sockets and threads live there.
#pragma once

#include "AppServices.h"
#include "ChatRuntime.h"
#include "KMemo.h"
#include "MemoryTable.h"
#include "ProgramUnits.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "uchatlist.h"
#include "umessage.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace twohosts {

struct InProcessHost {
    InProcessHost(const testsupport::TempProgramFolder& folder, std::shared_ptr<UserInterface> ui)
        : servicesSet(useServices(folder, std::move(ui))) {
        InitProgramUnits();
        TForm1::Hooks hooks;
        chat.PlugInto(hooks);
        hooks.terminate = [] {};
        form = std::make_unique<TForm1>(nullptr, hooks);
        chat.CreateClientModule();
        chatlist = std::make_unique<Tfrmchatlist>(*form);
        ConnectWindows(*form, *chatlist);
    }
    ~InProcessHost() {
        for (Tfmessage* w : std::vector<Tfmessage*>(form->chatwindows))
            delete w;
        chatlist.reset();
        form.reset();
        chat.StopServer();
    }
    // The friend row of that nickname: its status and unread count; status -1 when there is none.
    std::pair<int, int> friendState(const std::string& nickname) {
        TMemoryTable& t = *form->kbmuser;
        if (!t.Active())
            return {-1, 0};
        t.CheckBrowseMode();
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("cname")->AsString() == nickname)
                return {t.FieldByName("status")->AsInteger(), t.FieldByName("count")->AsInteger()};
        return {-1, 0};
    }
    bool online(const std::string& nickname) { return friendState(nickname).first == 1; }
    // Opens the conversation with that friend as a double click on its row does.
    Tfmessage* openChat(const std::string& nickname) {
        form->kbmuser->First();
        if (!form->kbmuser->Locate("cname", nickname))
            return nullptr;
        form->DBGridEh1DblClick();
        return frmchatlist->Current();
    }

    // The services first: the server keeps the program folder it finds when it is made.
    static bool useServices(const testsupport::TempProgramFolder& folder, std::shared_ptr<UserInterface> ui) {
        AppServices s = AppServices::Defaults();
        s.ui = std::move(ui);
        s.programFolder = folder.path();
        SetServices(s);
        return true;
    }
    bool servicesSet;
    TChatRuntime chat;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Tfrmchatlist> chatlist;
};

// The paragraphs of a document as texts; a picture paragraph reads "[picture]".
inline std::vector<std::string> paragraphTexts(const TKMemoDocument& doc) {
    std::vector<std::string> out;
    for (auto& p : doc.Paragraphs) {
        std::string line;
        for (auto& b : p.Blocks)
            line += std::holds_alternative<TKMemoTextBlock>(b) ? std::get<TKMemoTextBlock>(b).Text
                                                               : std::string("[picture]");
        out.push_back(line);
    }
    return out;
}

// The only chat log in folder: its file name (empty when there is not exactly one).
inline QString onlyChatLog(const QString& folder) {
    const QStringList files = QDir(folder).entryList({"*.rtf"}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
}

// The paragraphs of the only chat log in folder, read by the chat logs' reader.
inline std::vector<std::string> logLines(const QString& folder) {
    const QString name = onlyChatLog(folder);
    if (name.isEmpty())
        return {"logs: " + QDir(folder).entryList({"*.rtf"}, QDir::Files).join(',').toStdString()};
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    TKMemoDocument doc;
    LoadFromRTF(std::string_view(bytes.constData(), size_t(bytes.size())), doc);
    return paragraphTexts(doc);
}

} // namespace twohosts
