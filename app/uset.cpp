/*
 * Keeps the one setting of automatic chat-log saving in myname.ini in the program folder. The
 * first Tfset made registers itself in fset. While it lives, AutoSaveChatLog reads its check box,
 * and afterwards it reads the file. The dialog reloads the file when it is made and at each
 * showing by the program, and writes it back once per showing when done closes it.
 */
#include "uset.h"

#include "AppServices.h"
#include "IniFiles.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

Tfset* fset = nullptr;

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::string settingsFile() {
    return (Services().programFolder + "myname.ini").toStdString();
}
} // namespace

bool ReadSaveChatLog(const QString& programFolder) {
    return TIniFile((programFolder + "myname.ini").toStdString())
        .ReadBool(kSettingsSection, kSaveChatLogKey, true);
}

bool AutoSaveChatLog() {
    if (fset)
        return fset->ck_log->isChecked();
    return ReadSaveChatLog(Services().programFolder);
}

Tfset::Tfset(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("设置"));
    ck_log = new QCheckBox(QStringLiteral("自动保存会话记录"), this);
    ck_log->setChecked(true);
    btnclose = new QPushButton(QStringLiteral("关闭"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ck_log);
    layout->addStretch(1);
    layout->addWidget(btnclose, 0, Qt::AlignRight);
    connect(btnclose, &QPushButton::clicked, this, &Tfset::btncloseClick);
    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    readSetting(); // the file holds from the start, not only from the first showing
    // Only the first window becomes fset; later ones never replace it.
    if (!fset)
        fset = this;
}

Tfset::~Tfset() {
    // Only the registered window clears fset, so AutoSaveChatLog then falls back to the file
    // instead of a destroyed check box.
    if (fset == this)
        fset = nullptr;
}

void Tfset::readSetting() {
    ck_log->setChecked(ReadSaveChatLog(Services().programFolder));
}

void Tfset::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous shows come from the window system, such as restoring from minimised; they do not
    // reload, so an unsaved tick survives.
    if (!e->spontaneous())
        FormShow();
}

void Tfset::FormShow() {
    open_ = true;
    readSetting();
}

void Tfset::FormClose() {
    // open_ stops a second done call in the same showing from writing the file again.
    if (!open_)
        return;
    open_ = false;
    try {
        TIniFile(settingsFile()).WriteBool(kSettingsSection, kSaveChatLogKey, ck_log->isChecked());
    } catch (const std::exception& e) {
        // A failed write is reported in a box when there is a user interface; the window closes
        // either way.
        if (Services().ui)
            Services().ui->Message(this, QString::fromUtf8(e.what()));
    }
}

// Every way of closing the window (the button, Escape, the title bar) ends here.
void Tfset::done(int r) {
    FormClose();
    QDialog::done(r);
}

void Tfset::btncloseClick() {
    close();
}

void ShowSettings() {
    if (!fset)
        return;
    if (fset->isVisible()) {
        fset->raise();
        fset->activateWindow();
    } else {
        // exec blocks until the window closes, which passes through done and saves the setting.
        fset->exec();
    }
}
