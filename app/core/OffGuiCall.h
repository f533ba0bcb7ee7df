// Remote calls off the GUI thread: a stop signal that ends a call under way at its next wait, and
// the modal run of one call on a worker while the GUI thread goes on painting and handling
// events other than the user's input.
#pragma once

#include <functional>

// An event descriptor: once signalled, every HTTP request that polls it (THTTPClient::CancelFd)
// ends at its next wait. Signal and Fd may be used from any thread.
class TCallStop {
  public:
    TCallStop();
    ~TCallStop();
    TCallStop(const TCallStop&) = delete;
    TCallStop& operator=(const TCallStop&) = delete;

    int Fd() const { return fd_; }
    void Signal();
    // Unsignalled again (after the calls it ended are over).
    void Reset();

  private:
    int fd_ = -1;
};

// Whether the calling thread is the GUI thread of a running application.
bool OnGuiThread();

// A window with this property set to true takes the user's input during a call (RunOffGuiThread):
// the progress window of a file call, whose 取消 ends it.
inline constexpr char kAnswersDuringCall[] = "corvaneAnswersDuringCall";

// Runs work on a worker thread while the GUI thread runs its event loop: windows repaint, queued
// events run (the hand-over of what peers send, the work's own posts), signals and the tray's menu
// are handled, but no window takes the user's mouse or keys, nor a close from the window manager,
// except menus, the tray icon, windows marked kAnswersDuringCall and the modal windows opened
// meanwhile (boxes, questions). Returns when work has ended: true.
// When the event loop is left meanwhile (the program exits), stop is signalled, work is awaited and
// false is returned. work must not touch what the GUI thread owns.
bool RunOffGuiThread(const std::function<void()>& work, TCallStop& stop);
