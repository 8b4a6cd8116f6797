// FakeClock: a Clock whose Sleep moves time at once and is recorded.
#pragma once

#include <vector>

#include "base/clock.h"
#include "base/duration.h"

namespace testing {

class FakeClock : public base::Clock {
 public:
  base::Duration Elapsed() const override { return now_; }
  // Records every call; only a positive duration moves the time, as a real
  // sleep of zero or less returns at once.
  void Sleep(base::Duration d) override {
    sleeps_.push_back(d);
    if (d > base::Duration()) now_ = now_ + d;
  }
  // Moves the time without a sleep, as the work between sleeps would.
  void Advance(base::Duration d) { now_ = now_ + d; }
  const std::vector<base::Duration>& Sleeps() const { return sleeps_; }

 private:
  base::Duration now_;
  std::vector<base::Duration> sleeps_;
};

}  // namespace testing
