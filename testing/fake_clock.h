// FakeClock: a Clock whose Sleep moves time at once and is recorded.
#pragma once

#include <vector>

#include "base/clock.h"
#include "base/duration.h"

namespace testing_support {

class FakeClock : public gitea::Clock {
 public:
  gitea::Duration Elapsed() const override { return now_; }
  // Records every call; only a positive duration moves the time, as a real
  // sleep of zero or less returns at once.
  void Sleep(gitea::Duration d) override {
    sleeps_.push_back(d);
    if (d > gitea::Duration()) now_ = now_ + d;
  }
  // Moves the time without a sleep, as the work between sleeps would.
  void Advance(gitea::Duration d) { now_ = now_ + d; }
  const std::vector<gitea::Duration>& Sleeps() const { return sleeps_; }

 private:
  gitea::Duration now_;
  std::vector<gitea::Duration> sleeps_;
};

}  // namespace testing_support
