#pragma once
// How often the backend may be restarted after crashes: at most `limit`
// restarts within any `window`; a backend that keeps crashing is given up.
#include <chrono>
#include <deque>

namespace zv {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RestartBudget(int limit, Clock::duration window) : limit_(limit), window_(window) {}

  // True, and the restart is counted, when fewer than `limit` restarts fall
  // into the window that ends at `now`.
  bool allow(Clock::time_point now) {
    while (!restarts_.empty() && now - restarts_.front() >= window_) restarts_.pop_front();
    if (static_cast<int>(restarts_.size()) >= limit_) return false;
    restarts_.push_back(now);
    return true;
  }

  int used() const { return static_cast<int>(restarts_.size()); }

 private:
  int limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> restarts_;
};

}  // namespace zv
