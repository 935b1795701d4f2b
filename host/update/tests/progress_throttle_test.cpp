#include "update/progress_throttle.hpp"

#include <gtest/gtest.h>

namespace zv::update {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottle, LetsTheFirstReportThroughThenOnePerInterval) {
  ProgressThrottle throttle(100ms);
  const auto start = ProgressThrottle::Clock::time_point{} + 5s;
  struct Case {
    std::chrono::milliseconds at;
    bool passes;
  } cases[] = {
      {0ms, true},     // the first report always shows
      {1ms, false},    // blocks arriving close together are left out
      {99ms, false},   //
      {100ms, true},   // one interval after the last report that passed
      {150ms, false},  //
      {450ms, true},   // a pause: the next report passes at once
      {549ms, false},  // the interval counts from 450, not from 400
      {550ms, true},
  };
  for (const auto& c : cases) EXPECT_EQ(throttle.due(start + c.at), c.passes) << c.at.count() << " ms";
}

}  // namespace
}  // namespace zv::update
