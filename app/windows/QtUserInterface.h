// The user interface of the real program: QMessageBox, QSystemTrayIcon::showMessage, QFileDialog.
#pragma once

#include "UserInterface.h"

// Only overrides of UserInterface's protected do-hooks are declared here; the class adds no state
// and no public members of its own.
class QtUserInterface : public UserInterface {
  protected:
    void doMessage(QWidget* parent, const QString& text) override;
    TAnswer doQuestion(QWidget* parent, const QString& caption, const QString& text, const QString& yesText,
                       const QString& noText, bool defaultYes) override;
    void doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) override;
    // More than one file can come back; the main window's inbox opens each path that the public
    // OpenFiles hands it.
    QStringList doOpenFiles(QWidget* parent, const QString& title, const QString& folder) override;
    QString doOpenFile(QWidget* parent, const QString& folder) override;
    // Unlike the other file hooks, this one takes a filter and a default suffix but no starting
    // folder.
    QString doSaveFile(QWidget* parent, const QString& title, const QString& filter,
                       const QString& defaultSuffix) override;
    // The main window checks this when closing or hiding: with no tray it minimises instead of
    // hiding, so the window can still be reached.
    bool doTrayAvailable() const override;
};
