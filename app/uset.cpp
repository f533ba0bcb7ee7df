#include "uset.h"

#include "AppServices.h"
#include "IniFiles.h"

bool ReadSaveChatLog(const QString& programFolder) {
    return TIniFile((programFolder + "myname.ini").toStdString())
        .ReadBool(kSettingsSection, kSaveChatLogKey, true);
}

bool AutoSaveChatLog() {
    return ReadSaveChatLog(Services().programFolder);
}
