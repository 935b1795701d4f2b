#pragma once
// Thins out progress reports: each one reaches the page as a script evaluation,
// and a fast download has thousands of blocks. The first report passes, then at
// most one per interval; the caller reports the last one itself.
#include <chrono>
#include <optional>

namespace zv::update {

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(100)) : interval_(interval) {}

  // Whether a report at `now` passes; a passing report starts the next interval.
  bool due(Clock::time_point now) {
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
  }

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
};

}  // namespace zv::update
