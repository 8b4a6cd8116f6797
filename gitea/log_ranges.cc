// Client::ReadLog and TailLog: a log from a byte on, resumed where a
// transfer is cut, and a log's last lines asked from its end.
#include "gitea/log_ranges.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/line_tail.h"
#include "gitea/client.h"

using base::Failf;
using base::Failure;
using base::Format;
using base::LastLinesStart;
using base::LineTail;

namespace gitea {
namespace {

// A decimal count at the start of s, removed from it; nullopt without one.
std::optional<int64_t> takeCount(std::string_view& s, bool negative = false) {
  const bool minus = negative && s.starts_with('-');
  std::string_view digits = minus ? s.substr(1) : s;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end == digits.data()) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return minus ? -v : v;
}

// The first piece TailLog asks from the end; each before it is twice as
// long as everything held then, so that the requests are few however long
// the lines.
constexpr int64_t kTailPiece = 64 * 1024;

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  ContentRange r;
  if (value.starts_with("*/")) {
    value.remove_prefix(2);
  } else {
    const std::optional<int64_t> first = takeCount(value);
    if (!first || !value.starts_with('-')) return std::nullopt;
    value.remove_prefix(1);
    const std::optional<int64_t> last = takeCount(value, /*negative=*/true);
    if (!last || !value.starts_with('/')) return std::nullopt;
    value.remove_prefix(1);
    r.First = *first;
    r.Last = *last;
    if (value == "*") return r;
  }
  const std::optional<int64_t> size = takeCount(value);
  if (!size || !value.empty()) return std::nullopt;
  r.Size = *size;
  return r;
}

LogOutcome Client::transferLog(const LogTarget& target, LogPart part, int64_t to,
                               const LogWriter& out) const {
  const LogRoute route = target.Web ? LogRoute::kWeb : LogRoute::kAPI;
  LogOutcome total;
  int64_t task = target.TaskID;
  for (int resumes = 0;; ++resumes) {
    LogOutcome got = streamLog(target.Path, task, route, out, part);
    const bool first = resumes == 0;
    if (first) {
      total.Status = got.Status;
      total.Refusal = got.Refusal;
      total.Start = got.Start;
    }
    if (got.TaskID != 0) {
      total.TaskID = got.TaskID;
      // The resumed answers must be of the task the first one named.
      if (task == 0) task = got.TaskID;
    }
    if (got.Size >= 0) total.Size = got.Size;
    total.Written += got.Written;
    const int64_t reached = total.Start + total.Written;
    if (got.Status == 416 && !first) {
      // Nothing after the byte reached: the cut came at the end.
      if (got.Size == reached) return total;
      total.Err = Failf("the log is %d bytes, fewer than the %d read", got.Size, reached);
      return total;
    }
    total.Err = got.Err;
    if (!got.Err || total.Written == 0) return total;
    if (resumes == kLogResumes) return total;
    // The end this transfer is to reach, once an answer told it: a log still
    // growing may have more by now, which is for a later read.
    if (to < 0 && part.From < 0 && total.Size >= 0) to = total.Size - 1;
    if (to >= 0 && reached > to) {
      total.Err = Failure();
      return total;
    }
    part.From = reached;
    part.Range = to >= 0 ? Format("%d-%d", reached, to) : Format("%d-", reached);
  }
}

LogOutcome Client::ReadLog(const LogTarget& target, int64_t from, const LogWriter& out) const {
  LogPart part;
  part.From = from;
  if (from > 0) part.Range = Format("%d-", from);
  LogOutcome got = transferLog(target, part, -1, out);
  if (got.Status == 416 && from > 0 && got.Size == from) {
    // Nothing new since byte `from`.
    got.Err = Failure();
    got.Start = from;
  } else if (got.Status == 200) {
    got.Start = from;
  }
  return got;
}

LogOutcome Client::TailLog(const LogTarget& target, int64_t lines, const LogWriter& out) const {
  // The end first, through a LineTail: a server that ignores Range sends
  // the whole log, whose last lines it keeps as they pass; one that honours
  // it sends the piece asked, which it keeps whole while the piece holds
  // too few lines.
  LineTail tail(lines);
  LogPart part;
  part.From = -1;
  part.Range = Format("-%d", kTailPiece);
  LogOutcome total =
      transferLog(target, part, -1, [&tail](std::string_view bytes) { tail.Write(bytes); });
  if (total.Err) return total;
  // Known from here on: the task, which every further piece must name.
  LogTarget same = target;
  if (same.TaskID == 0) same.TaskID = total.TaskID;
  std::string held;
  std::string_view text = tail.Lines();
  if (total.Status == 206) {
    // Bytes [start, ...) of the log are held; before them, as many again,
    // while they hold too few lines.
    held = std::string(tail.Kept());
    int64_t start = total.Start;
    std::optional<size_t> from = LastLinesStart(held, lines);
    if (tail.Dropped()) {
      start = total.Start + total.Written - std::ssize(held);
      from = from.value_or(0);
    }
    tail = LineTail(0);
    while (!from && start > 0) {
      const int64_t size = std::max<int64_t>(kTailPiece, std::ssize(held));
      const int64_t first = std::max<int64_t>(0, start - size);
      std::string piece;
      LogPart before{Format("%d-%d", first, start - 1), first};
      const LogOutcome got = transferLog(same, before, start - 1,
                                         [&piece](std::string_view bytes) { piece.append(bytes); });
      if (got.Err || got.Status != 206 || std::ssize(piece) != start - first) {
        total.Err = got.Err ? got.Err
                            : Failf("asked bytes %d-%d of the log, got %d bytes", first, start - 1,
                                    std::ssize(piece));
        total.Written = 0;
        return total;
      }
      held.insert(0, piece);
      start = first;
      from = LastLinesStart(held, lines);
    }
    text = std::string_view(held).substr(from.value_or(0));
    total.Start = start + static_cast<int64_t>(from.value_or(0));
  }
  if (!text.empty()) out(text);
  total.Written = static_cast<int64_t>(text.size());
  return total;
}

}  // namespace gitea
