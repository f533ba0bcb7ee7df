/*
 * Sets up Chinese for Qt. InstallChineseLocale chooses the default locale. InstallQtTranslation
 * reads that default through QLocale(), so it should run after InstallChineseLocale.
 */
#include "QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QLocale InstallChineseLocale() {
    const QLocale system = QLocale::system();
    const QLocale chosen =
        system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chosen);
    return chosen;
}

QTranslator* InstallQtTranslation() {
    auto* qt = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale locale;
    const bool chinese = locale.language() == QLocale::Chinese;
    // The locale's own variant of Chinese is tried first and zh_CN second. When both fail, the
    // translator is deleted rather than left with the application.
    if (!(chinese && qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) &&
        !qt->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qWarning("Qt's Chinese translation (qtbase_zh_CN.qm) is not installed");
        delete qt;
        return nullptr;
    }
    QCoreApplication::installTranslator(qt);
    return qt;
}
