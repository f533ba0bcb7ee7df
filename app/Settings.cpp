/*
 * Reads and writes the user's nickname and the save-chat-log flag in an ini file under the program
 * folder. The constructor loads the flag into saveChatLog_, and WriteSaveChatLog writes back that
 * cached value.
 */
#include "Settings.h"

#include "IniFiles.h"
#include "Presence.h"
#include "Unicode.h"

TSettings::TSettings(QString programFolder) : programFolder_(std::move(programFolder)) {
    ReadSaveChatLog();
}

std::string TSettings::ReadNickname(const std::string& fallback) const {
    const TIniFile ini(File().toStdString());
    // The stored nickname, or fallback when there is none, cut to kFriendFieldBytes of UTF-8.
    return std::string(UTF8Prefix(ini.ReadString(kSection, kNicknameKey, fallback), kFriendFieldBytes));
}

void TSettings::WriteNickname(const std::string& nickname) {
    TIniFile(File().toStdString()).WriteString(kSection, kNicknameKey, nickname);
}

bool TSettings::ReadSaveChatLog() {
    // A missing key means the chat log is saved.
    saveChatLog_ = TIniFile(File().toStdString()).ReadBool(kSection, kSaveChatLogKey, true);
    return saveChatLog_;
}

void TSettings::WriteSaveChatLog() {
    TIniFile(File().toStdString()).WriteBool(kSection, kSaveChatLogKey, saveChatLog_);
}
