// Clock: monotonic elapsed time and sleeping, as a seam for tests.
#pragma once

#include "base/duration.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Duration Elapsed() const = 0;  // monotonic, since construction
  virtual void Sleep(Duration d) = 0;    // d <= 0 returns at once
};

// The process's monotonic clock and a real sleep.
class RealClock : public Clock {
 public:
  RealClock();
  Duration Elapsed() const override;
  void Sleep(Duration d) override;

 private:
  int64_t start_;
};

}  // namespace base
