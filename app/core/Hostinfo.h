// The own identity; every presence datagram and remote call carries it. The messenger core holds the
// run's (TMessenger::hostinfo), set by its start-up.
#pragma once

#include <string>

struct Thostinfo {
    std::string nickname;
    std::string ip;
    std::string mid;
};
