// The program's settings, kept in the settings file myname.ini of the program folder, section
// "talvik": the own nickname ("myname") and whether chat logs are saved without asking
// ("savechatlog", "1" on, "0" off). The one place they are read and written. No widget.
#pragma once

#include "IniFiles.h"

#include <QString>

#include <string>

class TSettings {
  public:
    static constexpr const char* kFile = "myname.ini";
    static constexpr const char* kSection = "talvik";
    static constexpr const char* kNicknameKey = "myname";
    static constexpr const char* kSaveChatLogKey = "savechatlog";

    // Automatic saving as the file says it, from the start on.
    explicit TSettings(QString programFolder);

    QString File() const { return programFolder_ + kFile; }

    // The nickname kept, cut to a friend row's 40 bytes on a character boundary; fallback when the
    // file has no such key (an empty value stays empty).
    std::string ReadNickname(const std::string& fallback) const;
    // Writes the nickname (raises EIniFileError when the file cannot be written).
    void WriteNickname(const std::string& nickname);

    // Whether chat logs are saved without asking: what the exit and the conversations read.
    bool SaveChatLog() const { return saveChatLog_; }
    // In force from now on; the file is written by WriteSaveChatLog.
    void SetSaveChatLog(bool on) { saveChatLog_ = on; }
    // The file's value taken again: on when the file or the value is missing or empty, else on
    // exactly when it begins with "1".
    bool ReadSaveChatLog();
    // Writes the value in force ("1" or "0"; raises EIniFileError when the file cannot be written).
    void WriteSaveChatLog();

  private:
    TIniFile readFile() const;
    QString programFolder_;         // ends in "/"
    mutable std::string readError_; // why the file could not be read last time
    bool saveChatLog_ = true;
};
