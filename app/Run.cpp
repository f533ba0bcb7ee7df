#include "Run.h"

#include "Conversation.h"
#include "WindowFront.h"
#include "uchatlog.h"
#include "upic.h"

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

// The start announces the user first: the main window's first activation (its nickname, the
// friend table, "on"), then the box about the last exit, which would hold that activation until
// answered. A desktop that does not activate the window in time gets the steps run here.
void TRun::Start() {
    form.show();
    form.activateWindow(); // the first showing activates it, with or without a window manager
    auto boxNext = std::make_shared<QMetaObject::Connection>();
    auto boxOnce = [this, boxNext] {
        if (!*boxNext)
            return;
        disconnect(*boxNext);
        *boxNext = {};
        QTimer::singleShot(0, this, [this] { core.ShowExitFailures(); });
    };
    *boxNext = connect(&form, &TForm1::activated, this, boxOnce);
    QTimer::singleShot(kActivationWaitMs, this, [this, boxNext, boxOnce] {
        if (!*boxNext)
            return;
        Guarded(core.Ui(), &form, [this] { form.FormActivate(); })();
        boxOnce();
    });
}

Tfmessage* TRun::ChatWindow(const std::string& mid) const {
    auto it = chatwindows.find(mid);
    return it == chatwindows.end() ? nullptr : it->second.get();
}

Tfmessage* TRun::FindOrCreateChatWindow(const std::string& mid) {
    return core.FindOrCreateConversation(mid) ? ChatWindow(mid) : nullptr;
}

// The windows on the screen step aside for a capture (the main window, the conversation list, the
// chat window's own), and the same come back after it, whatever it gave.
void TRun::stepAside(Tfmessage* w) {
    steppedAside_.clear();
    for (QWidget* top : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&chatlist), w->window()})
        if (top->isVisible() && !(top->windowState() & Qt::WindowMinimized) &&
            std::find(steppedAside_.begin(), steppedAside_.end(), top) == steppedAside_.end()) {
            steppedAside_.emplace_back(top);
            top->hide();
        }
}

void TRun::stepBack() {
    for (const QPointer<QWidget>& top : std::exchange(steppedAside_, {}))
        if (top)
            ShowInFront(top);
}

// Every connection of the run: the user interface learns the main window and its tray icon; the main
// window's requests open the other windows; the conversation list follows the conversations and says
// which one the user sees; each chat window is made for its conversation and goes with it; the
// core's exit hides every window and ends the run.
void TRun::Connect() {
    UserInterface& ui = core.Ui();
    const QString folder = core.Services().world.programFolder;
    ui.SetMainWindow(&form);
    ui.SetTray(form.TrayIcon_chat);

    connect(&form, &TForm1::chatRequested, this,
            guarded(ui, &form, [this](const std::string& mid) { chatlist.OpenChat(mid); }));
    connect(&form, &TForm1::chatAloneRequested, this, guarded(ui, &form, [this](const std::string& mid) {
        if (Tfmessage* w = FindOrCreateChatWindow(mid)) {
            chatlist.Remove(mid);
            w->ShowAlone();
            Minimise(&form);
        }
    }));
    connect(&form, &TForm1::aboutRequested, this, [this] { ShowAbout(about); });
    connect(&form, &TForm1::helpRequested, this, [this] { ShowHelp(help, true); });
    connect(&form, &TForm1::settingsRequested, this, [this] { ShowSettings(settings); });
    connect(&form, &TForm1::chatLogRequested, this, [&ui, folder] { ShowChatLog(folder, ui); });

    connect(&core, &TMessenger::conversationMade, this, [this, &ui, folder](TConversation* c) {
        auto* w = new Tfmessage(*c, ui, core.Services().world.screen);
        chatwindows[c->mid()].reset(w);
        // On its own, the window the grid menu's 会话 shows, it leaves the conversation list.
        connect(w, &Tfmessage::captureStarting, this, [this, w] { stepAside(w); });
        // After the window's own end: it may be going.
        connect(w, &Tfmessage::captureEnded, this, &TRun::stepBack, Qt::QueuedConnection);
        connect(w, &Tfmessage::pictureRequested, this,
                guarded(ui, w, [w, &ui](const QImage& picture) { ShowPicture(ui, w, picture); }));
        connect(w, &Tfmessage::helpRequested, this, [this] { ShowHelp(help, false); });
        connect(w, &Tfmessage::aboutRequested, this, [this] { ShowAbout(about); });
        connect(w, &Tfmessage::settingsRequested, this, [this] { ShowSettings(settings); });
        connect(w, &Tfmessage::chatLogRequested, this, [w, &ui, folder] { ShowChatLog(folder, ui, w); });
        connect(w, &Tfmessage::inboxRequested, this, [this, w, &ui] {
            const QString inbox = core.OpenReceivedFiles();
            if (inbox.isEmpty())
                return;
            if (const QString file = ui.OpenFile(w, inbox); !file.isEmpty())
                core.OpenReceivedFile(file, w);
        });
    });
    connect(&core, &TMessenger::conversationClosed, this, [this](const std::string& mid) {
        // Inside the window's own close: it goes once that is over.
        chatlist.Remove(mid);
        if (auto it = chatwindows.find(mid); it != chatwindows.end()) {
            it->second->hide();
            it->second.release()->deleteLater();
            chatwindows.erase(it);
        }
        if (core.Conversations().empty())
            chatlist.close();
    });
    connect(&chatlist, &Tfrmchatlist::onScreenChanged, this,
            [this](const std::string& mid, bool on) { core.SetOnScreen(mid, on); });
    // The windows are not asked to close (the main window would refuse and hide): they are hidden, and
    // a box's own loop ends with its window.
    connect(&core, &TMessenger::leaving, this, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
    });
    connect(&core, &TMessenger::ended, this, &TRun::ended);
}
