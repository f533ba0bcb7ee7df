// Qt's own texts (standard buttons, file dialogs) and the program's dates and sizes in the
// program's language, Chinese.
#pragma once

class QLocale;
class QTranslator;

// Makes the system's locale the default when it is a Chinese one, else zh_CN (Qt's dialogs write
// their sizes, dates and file types by it), and returns it.
QLocale InstallChineseLocale();

// Loads Qt's Chinese translation of its base module (of the default locale's variant of Chinese
// where it is installed, else zh_CN's) into the application and returns it (the application owns
// it); null when the translation is not installed (Qt's texts then stay English).
QTranslator* InstallQtTranslation();
