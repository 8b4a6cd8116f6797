// A failed job's step, and the lines of its log that step wrote.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/client.h"
#include "gitea/workflow.h"

namespace gitea {

// The step a job failed at: the first of `steps` whose conclusion is
// failure; nullptr without one (steps unknown, or a job that failed in the
// set-up or the clean-up Gitea runs around its declared steps).
const WorkflowStep* FailedStep(const std::vector<WorkflowStep>& steps);

// The Unix second a stored log line's stamp names: Gitea begins each line
// with its time in 28 bytes, "2025-06-12T10:06:12.1234567Z", then a space;
// nullopt when `line` does not begin so.
std::optional<int64_t> LineSecond(std::string_view line);

// The seconds a step's lines may carry, both ends included: its start and
// stop, which the server keeps to the second only. A step without a start
// is open towards the log's beginning, one without a stop towards its end.
struct StepSeconds {
  int64_t First = std::numeric_limits<int64_t>::min();
  int64_t Last = std::numeric_limits<int64_t>::max();
};
StepSeconds SecondsOf(const WorkflowStep& step);

// Cuts one step's lines out of a log fed in pieces, passing them on whole
// and byte for byte: from the first line stamped within `seconds` up to the
// line before the first one stamped after them. Lines within a second the
// step shares with the one before or after it (or with the set-up and the
// clean-up around the steps) are passed as well: the stamps cannot tell
// them apart. A line without a stamp counts as of its predecessor's second.
// Holds at most the first bytes of one line; counts every line of the log.
class StepLines {
 public:
  StepLines(StepSeconds seconds, LogWriter out) : seconds_(seconds), out_(std::move(out)) {}

  void Feed(std::string_view bytes);
  // Ends the log: a last line without a line feed counts.
  void Finish();

  int64_t Lines() const { return lines_; }      // every line of the log
  int64_t FirstLine() const { return first_; }  // 1-based; 0: none passed
  int64_t LastLine() const { return last_; }

 private:
  static constexpr size_t kStamp = 28;
  // Decides the line whose first bytes head_ holds, and passes them if it
  // is the step's.
  void decide();

  StepSeconds seconds_;
  LogWriter out_;
  std::string head_;               // the current line's first bytes, until decided
  bool inBody_ = false;            // the current line is decided
  bool passing_ = false;           // and is passed on
  bool open_ = false;              // bytes of a line not yet ended were fed
  bool started_ = false;           // a line of the step was passed
  bool past_ = false;              // a line after the step was seen
  std::optional<int64_t> second_;  // of the line before
  int64_t lines_ = 0, first_ = 0, last_ = 0;
};

}  // namespace gitea
