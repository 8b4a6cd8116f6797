// LastLinesStart and LineTail: tail -n over text held or streamed.
#include "base/line_tail.h"

#include <algorithm>

namespace base {

std::optional<size_t> LastLinesStart(std::string_view text, int64_t n) {
  if (n <= 0) return text.size();
  // A line feed that ends the text ends its last line, and counts as none
  // of the separators looked for.
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  int64_t seen = 0;
  while (end > 0) {
    const size_t feed = text.rfind('\n', end - 1);
    if (feed == std::string_view::npos) break;
    if (++seen == n) return feed + 1;
    end = feed;
  }
  return std::nullopt;
}

void LineTail::Write(std::string_view bytes) {
  if (n_ <= 0) return;
  kept_.append(bytes);
  feeds_ += std::count(bytes.begin(), bytes.end(), '\n');
  // Everything up to the line feed that leaves n of them after it is no
  // part of the last n lines, whatever comes next. It is let go once it is
  // at least half of what is held, so each byte is moved at most once or
  // twice.
  if (feeds_ <= n_) return;
  size_t cut = 0;
  for (int64_t drop = feeds_ - n_; drop > 0; --drop) cut = kept_.find('\n', cut) + 1;
  if (cut * 2 < kept_.size()) return;
  kept_.erase(0, cut);
  feeds_ = n_;
  dropped_ = true;
}

std::string_view LineTail::Lines() const {
  const std::string_view text = kept_;
  return text.substr(LastLinesStart(text, n_).value_or(0));
}

}  // namespace base
