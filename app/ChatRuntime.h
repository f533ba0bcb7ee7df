// The chat service's part of the program: the registrations of the start, the HTTP server of the
// main window with its binary message, the hand-over to the main window, and the client module.
#pragma once

#include "Unit1.h"

#include <memory>
#include <string>

class TAnswerCalls;
class TDataserverm;
class Tfrmchatlist;

// The windows of the run connected, once at start-up: the conversation list opens what the main
// window's grid opens, closes with the last conversation, and steps aside with the main window
// while a chat window captures the screen; the About window shows over the main window. Sets
// frmchatlist.
void ConnectWindows(TForm1& form, Tfrmchatlist& list);

class TChatRuntime {
  public:
    // Hands received records to the main window (Form1, while it exists); the server stays off
    // until StartServer.
    TChatRuntime();
    ~TChatRuntime();
    TChatRuntime(const TChatRuntime&) = delete;
    TChatRuntime& operator=(const TChatRuntime&) = delete;

    // The main window's hooks into this runtime: the server switch and the answer call.
    void PlugInto(TForm1::Hooks& hooks);

    // The main window's server switch: port from the run's services. Start raises when the port
    // cannot be bound.
    void StartServer();
    void StopServer();
    bool ServerActive();
    // The port it listens on while active.
    int ServerPort();

    // Makes the client module of the run (after the main window).
    void CreateClientModule();
    // The presence handshake's call to a peer that announced itself, queued for a worker
    // (TAnswerCalls::Announced); returns at once.
    void GetAnswer(const std::string& peerIp);
    // The answer calls of the run, for whoever must learn whether an address answers.
    TAnswerCalls& AnswerCalls();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
