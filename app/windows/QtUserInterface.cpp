#include "QtUserInterface.h"

#include "WindowFront.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace {

// The columns of Qt's file dialog as the program's locale writes them: sizes and dates by the
// default locale (the dialog's own model writes them by the system's), file types by the MIME
// database in that locale's language, and folders as such.
class LocaleFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex at = mapToSource(index);
        const QFileInfo info = files->fileInfo(at);
        const QLocale locale;
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : locale.formattedDataSize(info.size());
        case 2:
            return info.isDir() ? QStringLiteral("文件夹") : QMimeDatabase().mimeTypeForFile(info).comment();
        default:
            return locale.toString(info.lastModified(), QLocale::ShortFormat);
        }
    }
};

// Qt's own file dialog (the same under every desktop), its columns in the program's locale.
int execFileDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new LocaleFileColumns(&dialog));
    return dialog.exec();
}

// A box wide enough for its caption, its buttons' texts in corvane.ui, then shown modally.
void execBox(QMessageBox& box, const QAbstractButton* unseen = nullptr) {
    FitCaption(box);
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        if (b != unseen)
            texts << b->text();
    qCInfo(lcUi).noquote() << "buttons:" << texts.join(" / ");
    box.exec();
}
} // namespace

void QtUserInterface::doMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Corvane"), text, QMessageBox::Ok, parent);
    execBox(box);
}

TAnswer QtUserInterface::doQuestion(QWidget* parent, const QString& caption, const QString& text,
                                    const QString& yesText, const QString& noText, bool defaultYes) {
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
    box.setDefaultButton(static_cast<QPushButton*>(defaultYes ? yes : no));
    // Escape and the close button take a button that is never shown: neither answer.
    QAbstractButton* neither = box.addButton(QMessageBox::Cancel);
    neither->hide();
    box.setEscapeButton(neither);
    execBox(box, neither);
    if (box.clickedButton() == yes)
        return TAnswer::Yes;
    return box.clickedButton() == no ? TAnswer::No : TAnswer::Cancel;
}

void QtUserInterface::doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) {
    if (tray)
        tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
}

QStringList QtUserInterface::doOpenFiles(QWidget* parent, const QString& title, const QString& folder) {
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return execFileDialog(dialog) == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString QtUserInterface::doOpenFile(QWidget* parent, const QString& folder) {
    QFileDialog dialog(parent, {}, folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (execFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString QtUserInterface::doSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& defaultSuffix) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (execFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

bool QtUserInterface::doTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}
