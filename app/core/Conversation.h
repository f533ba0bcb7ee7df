// One open conversation with a peer: who the peer is and its state, the conversation's lines and
// pictures (the memo's contents, counted into the run's bound), the sends the user makes in it and its
// chat log. Made and kept by the messenger core; a chat window shows it and asks it. No widget.
#pragma once

#include "KMemoContents.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TConversationBound;
class TMessenger;

// A peer's nickname as one folder or file name component: "/", "\", NUL and other control characters
// become "_", and so do "", "." and ".."; at most 200 bytes, cut on a UTF-8 boundary.
std::string ChatLogComponent(std::string_view nickname);
// The chat log's file in folder (ending in "/") for a conversation saved at time: nickname + "_" +
// "yyyy-mm-dd-hh-nn-ss" + ".rtf", with "_1", "_2"... before ".rtf" while something (a file, a link,
// a folder) has that name.
QString ChatLogFileName(const QString& folder, const std::string& nickname, const QDateTime& time);

// What became of a send the user asked for.
enum class TSendOutcome {
    Sent,        // it reached the peer
    Failed,      // it did not, and the user is to be told
    Interrupted, // the program left its event loop during the call: nothing to tell
    Cancelled,   // the user ended it (a file, with 取消) before the peer had it all
    Offline,     // the conversation is offline: nothing was sent
    Nothing,     // there was nothing to send
};

// Whether the user sees a conversation.
enum class TShowState {
    New,       // never on screen yet
    OnScreen,  // its window or its conversation list shows it
    OffScreen, // it was, and went off the screen (hidden, minimised, covered, closed)
};

// Whether the peer can be sent to, as the conversation was last told.
enum class TPeerStatus { Online, Offline };

class QWidget;

class TConversation : public QObject {
    Q_OBJECT
  public:
    // The width pictures are fitted to until a view says its own: the memo of a chat window of its
    // stored size.
    static constexpr int kDefaultPictureWidth = 1060;

    TConversation(TMessenger& core, std::string mid, std::string ip, std::string cname);
    ~TConversation() override;

    const std::string& mid() const { return mid_; }     // the peer's machine id: the key
    const std::string& IPstr() const { return IPstr_; } // the peer's address: the target of every send
    const std::string& cname() const { return cname_; } // its lines' header and the chat log's name
    TShowState showstate() const { return showstate_; }
    TPeerStatus peerstatus() const { return peerstatus_; } // offline blocks sending

    TKMemoContents& Contents() { return contents_; }
    const TKMemoContents& Contents() const { return contents_; }

    // ---- Lines ----
    // The peer's text under a green header with its nickname and the time.
    void ShowPeerMessage(const std::string& text);
    // A picture line, scaled down to the picture width. bytes: the picture as it came (JPEG or PNG).
    void InsertPicture(const QImage& picture, std::string bytes = {},
                       TKMemoImageFormat format = TKMemoImageFormat::JPEG);
    // A new paragraph holding the text in the memo's default style.
    void AddTextParagraph(const std::string& text);
    // The width pictures are fitted to: the width its chat window's memo has.
    void SetPictureWidth(int width);
    int PictureWidth() const { return pictureWidth_; }

    // Writes the whole conversation to a new chat log file, under a name nothing had (never through
    // a link, never replacing); raises Exception when that fails. inTime, when set, is asked during
    // the write: false leaves no file and the result false. The log is complete or absent.
    bool SaveChatLog(const std::function<bool()>& inTime = {});
    // Whether its log is saved without asking (the setting of automatic saving).
    bool SavesWithoutAsking() const;

    void SetOnline();
    void SetOffline();
    // The friend's row names the peer anew: the header, the later lines and the chat log's folder
    // follow its nickname, and the sends its address.
    void SetPeer(const std::string& ip, const std::string& nickname);
    // Whether the user sees it now; coming on screen, what arrived is seen (the friend's unread
    // count goes).
    void SetOnScreen(bool on);
    // The conversation closed by the user, in any way, by the core's one rule (TMessenger::
    // CloseConversation); parent: the window its question shows over. False when it stays open.
    bool Close(QWidget* parent = nullptr);

    // ---- Sends the user asks for (on the GUI thread; each waits for its call) ----
    // The text as typed; on Sent the own line is appended.
    TSendOutcome SendText(const std::string& typed);
    // The file of that full name; bare is set to the name it goes under.
    TSendOutcome SendFile(const QString& fileName, std::string& bare);
    // After a file went: the own file line, shown, and the text that tells the peer.
    void FileSent(const std::string& bare);
    // A capture's JPEG bytes to the peer.
    TSendOutcome SendPicture(const QByteArray& jpeg);
    // The capture that went, under the own name.
    void AddOwnCapture(const QByteArray& jpeg);

  signals:
    // SetOnline, SetOffline: whether sending is possible.
    void sendingChanged(bool on);
    // SetPeer changed the nickname or the address.
    void peerChanged();
    // A line was appended after which the view shows the end.
    void scrolledToEnd();

  private:
    std::string now() const;
    TSendOutcome outcome(const std::string& result) const;

    std::string mid_;
    std::string IPstr_;
    std::string cname_;
    TShowState showstate_ = TShowState::New;
    TPeerStatus peerstatus_ = TPeerStatus::Online;
    TMessenger& core_;
    std::shared_ptr<TConversationBound> bound_; // counts what it holds, to its end
    TKMemoContents contents_;
    int pictureWidth_ = kDefaultPictureWidth;
};
