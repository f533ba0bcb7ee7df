#include "Settings.h"

#include "AppLog.h"
#include "IniFiles.h"
#include "Presence.h"
#include "Unicode.h"

#include <QFile>

// The settings file as it is now; one that is there and cannot be read reads as empty, and is logged
// (once for as long as the reason stays).
TIniFile TSettings::readFile() const {
    TIniFile ini(QFile::encodeName(File()).toStdString());
    if (!ini.ReadError().empty() && ini.ReadError() != readError_)
        qCWarning(lcApp).noquote() << "settings file" << File()
                                   << "not read:" << QString::fromStdString(ini.ReadError());
    readError_ = ini.ReadError();
    return ini;
}

TSettings::TSettings(QString programFolder) : programFolder_(std::move(programFolder)) {
    ReadSaveChatLog();
}

std::string TSettings::ReadNickname(const std::string& fallback) const {
    const TIniFile ini = readFile();
    return std::string(UTF8Prefix(ini.ReadString(kSection, kNicknameKey, fallback), kFriendFieldBytes));
}

void TSettings::WriteNickname(const std::string& nickname) {
    TIniFile(QFile::encodeName(File()).toStdString()).WriteString(kSection, kNicknameKey, nickname);
}

bool TSettings::ReadSaveChatLog() {
    saveChatLog_ = readFile().ReadBool(kSection, kSaveChatLogKey, true);
    return saveChatLog_;
}

void TSettings::WriteSaveChatLog() {
    TIniFile(QFile::encodeName(File()).toStdString()).WriteBool(kSection, kSaveChatLogKey, saveChatLog_);
}
