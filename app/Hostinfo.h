// The own identity; every datagram and remote call carries it. Set by the main window's start-up.
#pragma once

#include <string>

struct Thostinfo {
    std::string nickname;
    std::string ip;
    std::string mid;
};
extern Thostinfo hostinfo;
