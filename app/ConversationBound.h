// How much one conversation may hold: what its window holds now, plus what a caller has handed
// over and the window has not yet taken; and how much all of them may hold together. Checked on the
// connection threads before a text or picture is queued, so that the sender is told when a
// conversation is full; counted by the windows on the GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TConversationBound {
  public:
    // limit for each conversation, total for all of them together.
    TConversationBound(int64_t limit, int64_t total);

    // Room for n more bytes in the conversation mid from the address ip; false when they would pass
    // either limit. Each reservation is released once, when what it was for has been handled.
    bool Reserve(const std::string& mid, const std::string& ip, int64_t n);
    void Release(const std::string& mid, const std::string& ip, int64_t n);
    // What window holds now of the conversation mid (0 when it holds nothing or is gone).
    void SetHeld(const std::string& mid, const void* window, int64_t bytes);

    int64_t Held(const std::string& mid) const;
    int64_t Pending(const std::string& mid, const std::string& ip) const;

  private:
    int64_t heldLocked(const std::string& mid) const;

    const int64_t limit_, total_;
    mutable std::mutex mutex_;
    int64_t all_ = 0; // held and pending in all conversations
    std::map<std::string, std::map<const void*, int64_t>> held_;
    std::map<std::pair<std::string, std::string>, int64_t> pending_;
};

// Reserves n bytes of mid's conversation for one hand-over, or raises EROException when it is full.
// Once the record is queued, Handed() releases the room behind it on the GUI thread (after the record
// is handled); otherwise the destructor releases it at once. The bound lives until then.
class TConversationCharge {
  public:
    TConversationCharge(std::shared_ptr<TConversationBound> bound, std::string mid, std::string ip,
                        int64_t n);
    TConversationCharge(const TConversationCharge&) = delete;
    TConversationCharge& operator=(const TConversationCharge&) = delete;
    ~TConversationCharge();
    void Handed();

  private:
    std::shared_ptr<TConversationBound> bound_;
    std::string mid_, ip_;
    int64_t n_;
};
