// One host of a two-host test made of this test process, and what tests read of chat logs.
#pragma once

#include "Conversation.h"
#include "FakeServices.h"
#include "KMemo.h"
#include "MemoryTable.h"
#include "ProgramUnits.h"
#include "Run.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace twohosts {

// One host of a two-host test made of this test process: a run of the program, as its start-up makes
// it, on the host's network with the test's user interface and program folder; its main window is
// not shown, so it announces itself only when the test says so. Its thread must stay in the host's
// network namespace while it lives (TwoHostTest::inProcess holds it there).
struct InProcessHost {
    explicit InProcessHost(const FakeServices& fake) : run(fake.BuildOnHost()) {}

    // The friend row of that nickname: its status and unread count; status -1 when there is none.
    std::pair<int, int> friendState(const std::string& nickname) {
        TMemoryTable& t = *run.core.kbmuser;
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
        run.core.kbmuser->First();
        if (!run.core.kbmuser->Locate("cname", nickname))
            return nullptr;
        run.form.DBGridEh1DblClick();
        return qobject_cast<Tfmessage*>(run.chatlist.Current());
    }
    // The chat window of the first open conversation, if any.
    Tfmessage* firstChatWindow() {
        return run.core.Conversations().empty() ? nullptr
                                                : run.ChatWindow(run.core.Conversations().front()->mid());
    }

    bool units = (InitProgramUnits(), true); // the registries before the run's server
    TRun run;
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
