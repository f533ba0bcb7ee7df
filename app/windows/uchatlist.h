// The conversation-list window: the open conversations in a grid (the core's model of its
// conversation table) and, beside it, their chat windows in a stack, of which the one shown is
// always the conversation selected in the grid. It says which conversation the user sees.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QStackedWidget;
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

    // Shows the core's open conversations; chatWindowOf gives the window of each.
    Tfrmchatlist(TMessenger& core, ChatWindowOf chatWindowOf, QWidget* parent = nullptr);
    ~Tfrmchatlist() override;

    QWidget* Panel1;
    QTableView* DBGrid1;
    QStackedWidget* pmessage;
    TableModel* DataSource1; // the core's

    // Shows the conversation with the peer of machine id mid, put online or offline as its friend row.
    void OpenChat(const std::string& mid);
    // A click on a grid row: the conversation of the grid's current row.
    void DBGrid1CellClick();
    // The chat window of mid leaves the stack (its conversation closed, or it is shown on its own).
    void Remove(const std::string& mid);

    // The chat window shown, the one the grid's selection names; none without one.
    QWidget* Current() const;
    // The machine id of the conversation the user sees here: shown, on screen, not minimised.
    std::string OnScreen() const { return onScreen_; }

  signals:
    // The user sees mid's conversation here now, or no longer.
    void onScreenChanged(const std::string& mid, bool on);

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // The chat window of mid put on the stack, if need be, and shown there (focus: in its input).
    bool place(const std::string& mid, bool focus);
    void showCurrentRow(bool focus);
    // The grid's selection follows the stack's shown window.
    void followStack();
    // What the user sees here, said when it changed.
    void followScreen();
    std::string midOf(const QWidget* w) const;

    TMessenger& core_;
    ChatWindowOf chatWindowOf_;
    bool following_ = false; // the selection is being put on the shown window's row
    std::string onScreen_;
};
