/*
 * A settings dialog holds one check box tied to the chat-log setting, and each toggle updates the
 * settings object at once. Each showing from code rereads the value from the settings file and
 * marks the window open. done, which every close passes through, writes the value once and shows a
 * message box if the write throws. ShowSettings raises a window that is already shown rather than
 * starting a second modal loop.
 */
#include "uset.h"

#include "Settings.h"
#include "UserInterface.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 240;
} // namespace

Tfset::Tfset(TSettings& settings, UserInterface& ui, QWidget* parent)
    : QDialog(parent), settings_(settings), ui_(ui) {
    setWindowTitle(QStringLiteral("设置"));
    ck_log = new QCheckBox(QStringLiteral("自动保存会话记录"), this);
    ck_log->setChecked(settings_.SaveChatLog());
    btnclose = new QPushButton(QStringLiteral("关闭"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ck_log);
    layout->addStretch(1);
    layout->addWidget(btnclose, 0, Qt::AlignRight);
    connect(ck_log, &QCheckBox::toggled, this, [this](bool on) { settings_.SetSaveChatLog(on); });
    connect(btnclose, &QPushButton::clicked, this, &Tfset::btncloseClick);
    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void Tfset::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A spontaneous show, such as a restore from minimised, does not reread the file.
    if (!e->spontaneous())
        FormShow();
}

void Tfset::FormShow() {
    open_ = true;
    ck_log->setChecked(settings_.ReadSaveChatLog());
}

void Tfset::FormClose() {
    // Guards against writing twice, or writing without a showing that read the file first.
    if (!open_)
        return;
    open_ = false;
    try {
        settings_.SetSaveChatLog(ck_log->isChecked());
        settings_.WriteSaveChatLog();
    } catch (const std::exception& e) {
        ui_.Message(this, QString::fromUtf8(e.what()));
    }
}

// Every way of closing the window (the button, Escape, the title bar) ends here.
void Tfset::done(int r) {
    FormClose();
    QDialog::done(r);
}

void Tfset::btncloseClick() {
    // A dialog's close reaches done through reject, so this path saves too.
    close();
}

void ShowSettings(Tfset& window) {
    if (window.isVisible()) {
        window.raise();
        window.activateWindow();
    } else {
        window.exec();
    }
}
