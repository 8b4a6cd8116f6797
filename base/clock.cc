// The real clock.
#include "base/clock.h"

#include <cerrno>
#include <ctime>

namespace base {
namespace {

int64_t monotonicNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds as one count: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// Elapsed measures from this reading.
RealClock::RealClock() : start_(monotonicNanos()) {}

Duration RealClock::Elapsed() const { return Duration(monotonicNanos() - start_); }

void RealClock::Sleep(Duration d) {
  if (d.Nanos() <= 0) return;
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(d.Nanos() / 1000000000);
  ts.tv_nsec = static_cast<long>(d.Nanos() % 1000000000);
  // An interrupted nanosleep writes the time left back into ts, so the loop sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace base
