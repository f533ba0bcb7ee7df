// Runs a function when the scope is left, however it is left: ScopeExit done{[&] { ... }};
#pragma once

#include <utility>

template <class F> class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};
