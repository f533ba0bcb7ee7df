// One run of the program: it makes the messenger core and every window, in the start-up's order,
// makes a chat window for each conversation the core opens and owns it until the conversation
// closes, and makes every connection between them, in Connect.
#pragma once

#include "Messenger.h"
#include "Unit1.h"
#include "uchatlist.h"
#include "ufile.h"
#include "uhelp.h"
#include "umessage.h"
#include "uprogress.h"
#include "uset.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TRun : public QObject {
    Q_OBJECT
  public:
    // The core's start-up, then the windows: the main window, the progress window, the conversation
    // list, help, settings and About.
    explicit TRun(AppServices services);
    // The chat windows first, the other windows next, the core (its server, then its sockets) last.
    ~TRun() override;

    // Shows the main window (its first activation announces the run), then what the last exit could
    // not save.
    void Start();
    // How long the start waits for the desktop to activate the main window.
    static constexpr int kActivationWaitMs = 2000;

    // The chat window of mid's conversation, made when needed; none when mid has no friend row.
    Tfmessage* FindOrCreateChatWindow(const std::string& mid);
    // The chat window of mid's open conversation, if any.
    Tfmessage* ChatWindow(const std::string& mid) const;

    TMessenger core;
    TForm1 form;
    Tfprogress progress; // made in its place, though file calls make their own
    Tfrmchatlist chatlist;
    Tfhelp help;
    Tfset settings;
    Tfabout about;
    // The chat windows, one per open conversation, by machine id.
    std::map<std::string, std::unique_ptr<Tfmessage>> chatwindows;

  signals:
    // The exit is over: the event loop is to end.
    void ended();

  private:
    void Connect();
    void stepAside(Tfmessage* w);
    void stepBack();

    std::vector<QPointer<QWidget>> steppedAside_; // the windows a screen capture hid, in order
};
