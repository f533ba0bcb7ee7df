#include "Run.h"

#include "Conversation.h"
#include "MemoryTable.h"
#include "ScreenShotForm.h"
#include "WindowFront.h"
#include "uchatlog.h"
#include "upic.h"
#include "ushotimage.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A slot that shows what it raises in a box over parent (no exception leaves a Qt slot).
template <class Slot> auto guarded(UserInterface& ui, QWidget* parent, Slot slot) {
    return [&ui, parent = QPointer<QWidget>(parent), slot](auto&&... args) {
        Guarded(ui, parent, [&] { slot(args...); })();
    };
}

} // namespace

TRun::TRun(AppServices services)
    : core(std::move(services)), form(core),
      chatlist(core, [this](const std::string& mid) -> QWidget* { return ChatWindow(mid); }),
      settings(core.Settings(), core.Ui()), about(&form) {
    Connect();
}

TRun::~TRun() = default;

void TRun::Start() {
    form.show();
    form.activateWindow(); // the first showing activates it, with or without a window manager
    QTimer::singleShot(0, this, [this] { core.ShowExitFailures(); });
}

Tfmessage* TRun::ChatWindow(const std::string& mid) const {
    auto it = chatwindows.find(mid);
    return it == chatwindows.end() ? nullptr : it->second.get();
}

Tfmessage* TRun::FindOrCreateChatWindow(const std::string& mid) {
    return core.FindOrCreateConversation(mid) ? ChatWindow(mid) : nullptr;
}

// Every connection of the run: the user interface learns the main window and its tray icon; the main
// window's requests open the other windows; the conversation list follows the conversations; each
// chat window is made for its conversation and goes with it; the core's exit hides every window and
// ends the run.
void TRun::Connect() {
    UserInterface& ui = core.Ui();
    const QString folder = core.Services().world.programFolder;
    ui.SetMainWindow(&form);
    ui.SetTray(form.TrayIcon_chat);

    connect(&form, &TForm1::chatRequested, this,
            guarded(ui, &form, [this](const std::string& mid) { chatlist.OpenChat(mid); }));
    connect(&form, &TForm1::chatAloneRequested, this, guarded(ui, &form, [this](const std::string& mid) {
        if (Tfmessage* w = FindOrCreateChatWindow(mid)) {
            w->ShowAlone();
            form.showMinimized();
        }
    }));
    connect(&form, &TForm1::aboutRequested, this, [this] { ShowAbout(about); });
    connect(&form, &TForm1::helpRequested, this, [this] { ShowHelp(help, true); });
    connect(&form, &TForm1::settingsRequested, this, [this] { ShowSettings(settings); });
    connect(&form, &TForm1::chatLogRequested, this, [&ui, folder] { ShowChatLog(folder, ui); });

    connect(&core, &TMessenger::conversationMade, this, [this, &ui, folder](TConversation* c) {
        auto* w = new Tfmessage(*c, ui);
        chatwindows[c->mid].reset(w);
        connect(w, &Tfmessage::closed, this, [this](const std::string& mid) { core.CloseConversation(mid); });
        // The windows on the screen step aside for the capture, and the same come back after it,
        // whatever it gave.
        connect(w, &Tfmessage::captureStarting, this, [this, w] {
            steppedAside_.clear();
            for (QWidget* top : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&chatlist), w->window()})
                if (top->isVisible() && !(top->windowState() & Qt::WindowMinimized) &&
                    std::find(steppedAside_.begin(), steppedAside_.end(), top) == steppedAside_.end()) {
                    steppedAside_.emplace_back(top);
                    top->hide();
                }
        });
        // The capture window, then, unless nothing was selected, the preview for the peer; what reached
        // the peer goes into the conversation.
        connect(w, &Tfmessage::captureRequested, this, guarded(ui, w, [this, w, &ui, c = QPointer(c)] {
                    const QByteArray jpeg = TakeScreenShot(w, core.Services().world.screen);
                    if (jpeg.isEmpty() || !c)
                        return;
                    Tfimage preview(
                        ui,
                        [c](const std::string&, const QByteArray& bytes) {
                            return c ? c->SendPicture(bytes) : TSendOutcome::Failed;
                        },
                        w);
                    preview.cname = c->cname;
                    preview.IPstr = c->IPstr;
                    preview.SetPicture(jpeg);
                    preview.exec();
                    if (c && preview.result == "y")
                        c->AddOwnCapture(jpeg);
                }));
        connect(w, &Tfmessage::captureEnded, this, [this] {
            for (const QPointer<QWidget>& top : std::exchange(steppedAside_, {}))
                if (top)
                    ShowInFront(top);
        });
        connect(w, &Tfmessage::pictureRequested, this,
                guarded(ui, w, [w, &ui](const QImage& picture) { ShowPicture(ui, w, picture); }));
        connect(w, &Tfmessage::helpRequested, this, [this] { ShowHelp(help, false); });
        connect(w, &Tfmessage::aboutRequested, this, [this] { ShowAbout(about); });
        connect(w, &Tfmessage::settingsRequested, this, [this] { ShowSettings(settings); });
        connect(w, &Tfmessage::chatLogRequested, this, [w, &ui, folder] { ShowChatLog(folder, ui, w); });
        connect(w, &Tfmessage::inboxRequested, this, [this, w, &ui] {
            const QString inbox = core.OpenReceivedFiles();
            if (!inbox.isEmpty())
                ui.OpenFile(w, inbox);
        });
    });
    connect(&core, &TMessenger::conversationClosed, this, [this](const std::string& mid) {
        // Inside the window's own close: it goes once that is over.
        if (auto it = chatwindows.find(mid); it != chatwindows.end()) {
            it->second.release()->deleteLater();
            chatwindows.erase(it);
        }
        if (core.vt_chatlist->RecordCount() == 0)
            chatlist.close();
    });
    // The windows are not asked to close (the main window would refuse and hide): they are hidden, and
    // a box's own loop ends with its window.
    connect(&core, &TMessenger::leaving, this, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
    });
    connect(&core, &TMessenger::ended, this, &TRun::ended);
}
