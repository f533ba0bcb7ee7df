// The network log: one line for each refused or dropped connection, failed call and swallowed
// failure of the remote call layer, from any thread. Rate-limited (Limits.h), so that a flood of
// refusals cannot fill a disk with lines.
#pragma once

#include <functional>
#include <string>

// Where the lines go; none: stderr.
void SetNetLog(std::function<void(const std::string& line)> sink);
// One line, unless the rate is spent: then it is counted, and the next line that goes out says
// how many were left out.
void NetLog(const std::string& line);

// In a catch block: the text of the exception being handled; for one that is no std::exception,
// the name of its type.
std::string CurrentExceptionText();
