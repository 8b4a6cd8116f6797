// The failed step of a job and its lines of the log, by the lines' stamps.
#include "gitea/steps.h"

#include <algorithm>
#include <cctype>

#include "base/time.h"

using base::Result;
using base::Time;

namespace gitea {

const WorkflowStep* FailedStep(const std::vector<WorkflowStep>& steps) {
  for (const WorkflowStep& s : steps) {
    if (s.Status == "completed" && s.Conclusion == "failure") return &s;
  }
  return nullptr;
}

std::optional<int64_t> LineSecond(std::string_view line) {
  // "YYYY-MM-DDTHH:MM:SS.fffffffZ": Gitea writes seven fraction digits
  // always, in UTC.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddddddZ";
  if (line.size() < kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return std::nullopt;
  }
  const Result<Time> t = Time::ParseRFC3339(line.substr(0, kShape.size()));
  if (t.Err) return std::nullopt;
  return t.Value.Unix();
}

StepSeconds SecondsOf(const WorkflowStep& step) {
  // Gitea writes a time a step does not have as the epoch.
  const auto set = [](const Time& t) { return !t.IsZero() && t.Unix() != 0; };
  StepSeconds out;
  if (set(step.StartedAt)) out.First = step.StartedAt.Unix();
  if (set(step.CompletedAt)) out.Last = step.CompletedAt.Unix();
  return out;
}

void StepLines::decide() {
  if (const std::optional<int64_t> s = LineSecond(head_)) second_ = s;
  const bool after = second_ && *second_ > seconds_.Last;
  const bool openStart = seconds_.First == std::numeric_limits<int64_t>::min();
  const bool within = second_ ? *second_ >= seconds_.First && !after : openStart;
  if (after) {
    // The runner stamps its lines in order: the step is over.
    passing_ = false;
    past_ = true;
  } else if (started_ || within) {
    passing_ = true;
    if (!started_) first_ = lines_ + 1;
    started_ = true;
    last_ = lines_ + 1;
  } else {
    passing_ = false;
  }
  if (passing_) out_(head_);
  head_.clear();
  inBody_ = true;
}

void StepLines::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (past_ && !inBody_) {
      // Past the step only the lines are counted.
      lines_ += std::count(bytes.begin(), bytes.end(), '\n');
      open_ = bytes.back() != '\n';
      return;
    }
    open_ = true;
    const size_t nl = bytes.find('\n');
    const size_t upTo = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (!inBody_) {
      const size_t take = std::min(upTo, kStamp - head_.size());
      head_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (head_.size() < kStamp && head_.back() != '\n') continue;
      const bool ended = head_.back() == '\n';
      decide();
      if (ended) {
        inBody_ = false;
        open_ = false;
        ++lines_;
      }
      continue;
    }
    if (passing_) out_(bytes.substr(0, upTo));
    bytes.remove_prefix(upTo);
    if (nl != std::string_view::npos) {
      inBody_ = false;
      open_ = false;
      ++lines_;
    }
  }
}

void StepLines::Finish() {
  if (!head_.empty()) decide();
  if (open_) ++lines_;
  open_ = false;
  inBody_ = false;
}

}  // namespace gitea
