/*
 * Qt versions of the user-interface calls: a message box, a yes/no question, a tray balloon and
 * dialogs to open or save files. Both boxes go through execBox, which widens the box to fit its
 * caption and logs the button texts before it runs the box modally.
 */
#include "QtUserInterface.h"

#include "WindowFront.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace {
// A box wide enough for its caption, its buttons' texts in corvane.ui, then shown modally.
void execBox(QMessageBox& box) {
    FitCaption(box);
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    qCInfo(lcUi).noquote() << "buttons:" << texts.join(" / ");
    box.exec();
}
} // namespace

void QtUserInterface::doMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Corvane"), text, QMessageBox::Ok, parent);
    execBox(box);
}

bool QtUserInterface::doQuestion(QWidget* parent, const QString& caption, const QString& text,
                                 const QString& yesText, const QString& noText, bool defaultYes) {
    // The question icon goes only with the standard Yes and No buttons; custom texts show no icon.
    QMessageBox box(yesText.isEmpty() ? QMessageBox::Question : QMessageBox::NoIcon, caption, text,
                    QMessageBox::NoButton, parent);
    QAbstractButton* yes;
    QAbstractButton* no;
    if (yesText.isEmpty()) {
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
    } else {
        yes = box.addButton(yesText, QMessageBox::YesRole);
        no = box.addButton(noText, QMessageBox::NoRole);
    }
    // Both forms of addButton create push buttons, so the cast is what setDefaultButton needs.
    box.setDefaultButton(static_cast<QPushButton*>(defaultYes ? yes : no));
    // Escape or closing the box clicks no, so the answer is false.
    box.setEscapeButton(no);
    execBox(box);
    return box.clickedButton() == yes;
}

void QtUserInterface::doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) {
    // Without a tray icon nothing is shown.
    if (tray)
        tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
}

QStringList QtUserInterface::doOpenFiles(QWidget* parent, const QString& title, const QString& folder) {
    return QFileDialog::getOpenFileNames(parent, title, folder);
}

QString QtUserInterface::doOpenFile(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, {}, folder);
}

QString QtUserInterface::doSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& defaultSuffix) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // An empty filter leaves the dialog's own filter.
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancelled dialog or one with no selected file gives an empty name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}
