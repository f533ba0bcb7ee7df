// The conversation-list window: the open conversations in a grid, and the chat window in use placed
// beside it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QTableView;
class TForm1;
class TableModel;
class Tfmessage;

class Tfrmchatlist : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 827, kHeight = 476;
    static constexpr int kGridWidth = 224;

    // Shows the main window's conversation table and opens its chat windows.
    explicit Tfrmchatlist(TForm1& form, QWidget* parent = nullptr);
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
    Tfmessage* Current() const { return current; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // Makes the window a child of pmessage, filling it, on top and shown.
    void place(Tfmessage* w);
    void showHere();

    TForm1& form_;
    QPointer<Tfmessage> current;
};

// The window of the run, made at start-up after the client module.
extern Tfrmchatlist* frmchatlist;
