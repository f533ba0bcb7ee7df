// The client module against a scripted peer on loopback: results and the read time-outs in force.
#include "serverm.h"

#include "HttpServerCore.h"
#include "RecorderUi.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts progress windows; notes the time-out in force while the bar moves.
struct ProgressLog {
    int made = 0, freed = 0, updates = 0;
    std::vector<int> timeoutsSeen, deadlinesSeen;
    std::vector<std::pair<int64_t, int64_t>> positions; // transferred of total
};
class FakeProgress : public IProgressView {
  public:
    FakeProgress(ProgressLog& log, TDataserverm& module) : log_(log), module_(module) { ++log_.made; }
    ~FakeProgress() override { ++log_.freed; }
    void SetProgress(int64_t transferred, int64_t total) override {
        ++log_.updates;
        log_.positions.emplace_back(transferred, total);
        log_.timeoutsSeen.push_back(module_.Timeout());
        log_.deadlinesSeen.push_back(module_.CallTimeout());
    }

  private:
    ProgressLog& log_;
    TDataserverm& module_;
};

class ClientModule : public ::testing::Test {
  protected:
    ClientModule() : module(peer.port(), &ui) {
        ui.progress = [this] { return std::make_unique<FakeProgress>(progress, module); };
    }
    std::string text(const std::string& t = "hello") {
        return module.send_message(t, "alice", "127.0.0.1", "m1", "127.0.0.1");
    }
    std::string file(const std::string& contents = "data", const std::string& ip = "127.0.0.1") {
        TROBinaryMemoryStream s(contents);
        return module.send_file(&s, ip, "a.txt", "alice", "127.0.0.1", "m1");
    }
    std::string answer() { return module.get_answer("alice", "127.0.0.1", "m1", "127.0.0.1"); }
    std::string image() {
        TROBinaryMemoryStream s("jpeg");
        return module.send_image("127.0.0.1", &s, "alice", "127.0.0.1", "m1");
    }

    ScriptedPeer peer;
    ProgressLog progress;
    RecorderUi ui;
    TDataserverm module;
};

TEST_F(ClientModule, TimeOutFollowsTheCallsOfTheRun) {
    EXPECT_EQ(module.Timeout(), 5000);
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(image(), "");
    EXPECT_EQ(module.Timeout(), 5000) << "picture and answer calls keep the value set last";
    EXPECT_EQ(text(), "");
    EXPECT_EQ(module.Timeout(), 500);
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(module.Timeout(), 500);
    EXPECT_EQ(file(), "");
    EXPECT_EQ(module.Timeout(), 3000);
    EXPECT_EQ(module.CallTimeout(), 3000);
    ASSERT_FALSE(progress.timeoutsSeen.empty());
    for (int t : progress.timeoutsSeen)
        EXPECT_EQ(t, 20000);
    for (int t : progress.deadlinesSeen)
        EXPECT_EQ(t, 20000) << "a file of 4 bytes";
    EXPECT_EQ(text(), "");
    EXPECT_EQ(module.Timeout(), 500);
    EXPECT_EQ(peer.calls(), (std::vector<std::string>{"getanswer", "sendimage", "getmessage", "getanswer",
                                                      "sendfile", "getmessage"}));
    EXPECT_EQ(module.TargetURL(), "http://127.0.0.1:" + std::to_string(peer.port()) + "/bin");
}

// Every call ends within its time-out as a whole; a file call has a second more per MiB of the file.
TEST_F(ClientModule, AFileCallsDeadlineGrowsWithTheFile) {
    EXPECT_EQ(FileCallDeadline(0), 20000);
    EXPECT_EQ(FileCallDeadline(1 << 20), 21000);
    EXPECT_EQ(FileCallDeadline(kMaxFileBytes), 20000 + 1024 * 1000);
    EXPECT_EQ(file(std::string(3 << 20, 'f')), "");
    ASSERT_FALSE(progress.deadlinesSeen.empty());
    EXPECT_EQ(progress.deadlinesSeen.front(), 23000);
    EXPECT_EQ(module.CallTimeout(), 3000);
}

// The file goes out from where it lies, not from a copy in the request, and the bar still moves
// with the bytes sent (a socket takes a few MiB a write at most).
TEST_F(ClientModule, TheProgressOfAFileAdvancesWhileItIsSent) {
    const size_t size = size_t(9) << 20;
    EXPECT_EQ(file(std::string(size, 'f')), "");
    std::vector<int64_t> sending; // the positions of the request, which carries the file
    for (auto [transferred, total] : progress.positions)
        if (total > int64_t(size) && transferred > 0 && transferred < total)
            sending.push_back(transferred);
    EXPECT_GE(sending.size(), 2u);
    EXPECT_TRUE(std::is_sorted(sending.begin(), sending.end()));
}

TEST_F(ClientModule, ResultsAreThePeersTextOrTheCallsErrorText) {
    struct Case {
        Script script;
        std::string message, fileResult, answerResult;
    };
    const std::vector<Case> cases = {
        {{}, "", "", ""},
        {{.result = "busy"}, "busy", "busy", "busy"},
        {{.result = "error"}, "error", "error", "error"},
        {{.exception = "refused on the server"}, "error", "send file error", "error"},
        {{.garbage = true}, "error", "send file error", "error"},
    };
    for (const Case& c : cases) {
        for (const char* op : {"getmessage", "sendfile", "getanswer"})
            peer.script(op, c.script);
        EXPECT_EQ(text(), c.message);
        EXPECT_EQ(file(), c.fileResult);
        EXPECT_EQ(answer(), c.answerResult);
    }
}

TEST_F(ClientModule, AnUnreachablePeerGivesTheErrorTextsAndTheChannelStaysUsable) {
    TDataserverm nowhere([] {
        HttpServerCore s([](const HttpServerRequest&, HttpServerReply&) {});
        s.start("127.0.0.1", 0);
        uint16_t p = s.port();
        s.stop();
        return p;
    }());
    TROBinaryMemoryStream f("x");
    EXPECT_EQ(nowhere.send_message("t", "a", "127.0.0.1", "m", "127.0.0.1"), "error");
    EXPECT_EQ(nowhere.send_file(&f, "127.0.0.1", "x", "a", "127.0.0.1", "m"), "send file error");
    EXPECT_EQ(nowhere.Timeout(), 3000);
    EXPECT_EQ(nowhere.get_answer("a", "127.0.0.1", "m", "127.0.0.1"), "error");
    // A failed call leaves nothing behind: the module's next call reaches a live peer.
    EXPECT_EQ(text(), "");
}

TEST_F(ClientModule, APeerAddressThatIsNoDottedIPv4IsNeverContacted) {
    for (const char* bad : {"127.0.0.1:22", "localhost", "127.0.0.1/x?", ""}) {
        EXPECT_EQ(module.send_message("t", "a", "127.0.0.1", "m", bad), "error") << bad;
        EXPECT_EQ(file("x", bad), "send file error") << bad;
        EXPECT_EQ(module.get_answer("a", "127.0.0.1", "m", bad), "error") << bad;
    }
    EXPECT_TRUE(peer.calls().empty());
    EXPECT_EQ(progress.made, 0);
}

TEST_F(ClientModule, TheProgressWindowOfAFileCallIsAlwaysFreed) {
    EXPECT_EQ(file(""), "");
    EXPECT_EQ(progress.made, 1);
    EXPECT_EQ(progress.freed, 1);
    peer.script("sendfile", {.exception = "disk full"});
    EXPECT_EQ(file(std::string(100000, 'x')), "send file error");
    EXPECT_EQ(progress.made, 2);
    EXPECT_EQ(progress.freed, 2);
    EXPECT_GT(progress.updates, 0);
}

// One timing case each way: 800 ms is past the text time-out and within the one a file call leaves.
TEST_F(ClientModule, ASlowPeerFailsATextButNotTheAnswerAfterAFile) {
    peer.script("getmessage", {.delayMs = 800});
    peer.script("getanswer", {.delayMs = 800});
    EXPECT_EQ(text(), "error");
    EXPECT_EQ(peer.calls(), std::vector<std::string>{"getmessage"}) << "the peer got the text all the same";
    EXPECT_EQ(file(), "");
    EXPECT_EQ(answer(), "");
}

} // namespace
