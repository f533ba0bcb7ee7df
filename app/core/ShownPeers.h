// Which machine id is shown at which address: a friend row's address, or for an open conversation
// whose row is gone, the conversation's. Texts and pictures are shown only when they come from there.
// The GUI thread publishes it with every change of those rows; the chat service's threads read it to
// answer a call before the GUI thread has handled what it brought.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TShownPeers {
  public:
    // (mid, address) pairs; of the pairs of one machine id the first counts.
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // Whether what the caller at ip sends naming mid is shown. Any thread.
    bool Shows(const std::string& mid, const std::string& ip) const;
    // From now on these are shown.
    void Set(Pairs peers);

  private:
    mutable std::mutex m_;
    std::shared_ptr<const Pairs> peers_ = std::make_shared<const Pairs>();
};
