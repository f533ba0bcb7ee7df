// The conversation-list window: the open conversations in a grid (the core's conversation table),
// and the chat window in use placed beside it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QTableView;
class TMessenger;
class TableModel;

class Tfrmchatlist : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 827, kHeight = 476;
    static constexpr int kGridWidth = 224;

    // The chat window of an open conversation, by machine id.
    using ChatWindowOf = std::function<QWidget*(const std::string& mid)>;

    // Shows the core's conversation table; chatWindowOf gives the window of each conversation.
    Tfrmchatlist(TMessenger& core, ChatWindowOf chatWindowOf, QWidget* parent = nullptr);
    ~Tfrmchatlist() override;

    QWidget* Panel1;
    QTableView* DBGrid1;
    QWidget* pmessage;
    TableModel* DataSource1;

    // Shows the conversation with the peer of machine id mid, put online or offline as its friend row.
    void OpenChat(const std::string& mid);
    // A click on a grid row: that row's conversation.
    void DBGrid1CellClick();

    // The chat window last placed here; empty once it is gone.
    QWidget* Current() const { return current; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // Makes the window a child of pmessage, filling it, on top and shown, with the focus.
    void place(QWidget* w);
    void showHere();
    // The chat window of mid made current; false when there is none.
    bool makeCurrent(const std::string& mid);

    TMessenger& core_;
    ChatWindowOf chatWindowOf_;
    QPointer<QWidget> current;
    std::string currentMid_; // the machine id of current's conversation
};
