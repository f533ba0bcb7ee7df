// The settings of the chat logs: whether they are saved without asking.
#pragma once

#include <QString>

// The settings file's section and key of automatic saving.
inline constexpr const char* kSettingsSection = "talvik";
inline constexpr const char* kSaveChatLogKey = "savechatlog";

// Whether chat logs are saved without asking: the one place the exit and the chat windows read it.
bool AutoSaveChatLog();

// The value stored in the settings file of a program folder; on when the file or the value is missing.
bool ReadSaveChatLog(const QString& programFolder);
