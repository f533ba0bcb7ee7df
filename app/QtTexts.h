// Qt's own texts (standard buttons, file dialogs) in the program's language, Chinese.
#pragma once

class QTranslator;

// Loads Qt's Chinese translation of its base module into the application and returns it (the
// application owns it); null when the translation is not installed (Qt's texts then stay English).
QTranslator* InstallQtTranslation();
