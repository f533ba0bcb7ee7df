#include "FullStackSupport.h"
#include "HttpServerCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace servertest;

// Bounded: 200 callers at once, 50 calls each through proxy, channel, server and invoker; every
// call answered with its own text, and the server still serving afterwards.
TEST(ROServerLoad, TwoHundredClientsOfFiftyCallsEachAreAllAnswered) {
    RegisteredTestService service;
    BinServer server;
    constexpr int kClients = 200, kCalls = 50;
    // They stand for callers on as many hosts: all come from 127.0.0.1 here.
    server.server.SetActive(false);
    server.server.MaxConnectionsPerAddress = ROMaxLiveConnections;
    server.server.SetActive(true);
    std::atomic<int> answered{0}, wrong{0};
    std::mutex m;
    std::map<std::string, int> failures; // what the failed calls raised, with their counts
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            BinClient client(server.port(), 20000);
            for (int i = 0; i < kCalls; ++i) {
                std::string text = std::to_string(c) + "/" + std::to_string(i);
                try {
                    if (client.proxy.Echo(text) == text)
                        ++answered;
                    else
                        ++wrong;
                } catch (const std::exception& e) {
                    ++wrong;
                    std::lock_guard lock(m);
                    ++failures[e.what()];
                }
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered, kClients * kCalls);
    EXPECT_EQ(wrong, 0);
    for (const auto& [text, count] : failures)
        ADD_FAILURE() << count << " x " << text;
    BinClient after(server.port());
    EXPECT_EQ(after.proxy.Echo("after"), "after");
    server.server.SetActive(false);
    EXPECT_EQ(liveServices, 0);
}
