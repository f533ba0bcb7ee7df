#include "RawHttpClient.h"
#include "ServerTestSupport.h"
#include "uROIndyHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace servertest;

// Bounded: 200 clients at once, 50 calls each, every call answered with its own text.
TEST(ROServerLoad, TwoHundredClientsOfFiftyCallsEachAreAllAnswered) {
    RegisteredTestService service;
    TFakeMessage message;
    TROIndyHTTPServer server;
    auto& d = server.Dispatchers().Add();
    d.PathInfo = "Bin";
    d.SetMessage(&message);
    server.SetPort(0);
    server.SetActive(true);
    const uint16_t port = uint16_t(server.GetPort());

    constexpr int kClients = 200, kCalls = 50;
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < kCalls; ++i) {
                std::string text = std::to_string(c) + "/" + std::to_string(i);
                try {
                    auto r = rawhttp::exchange(port, rawhttp::request("POST", "/bin", FakeRequest("TestService", "Echo", {{"Text", text}})),
                                               20000);
                    if (r.code == 200 && FakeReply(r.body).params["Result"] == text)
                        ++answered;
                    else
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered, kClients * kCalls);
    EXPECT_EQ(wrong, 0);
    // Still serving afterwards.
    auto r = rawhttp::exchange(port, rawhttp::request("POST", "/bin", FakeRequest("TestService", "Echo", {{"Text", "after"}})));
    EXPECT_EQ(FakeReply(r.body).params["Result"], "after");
    server.SetActive(false);
    EXPECT_EQ(liveServices, 0);
}
