// The last lines of a text: found in a piece held whole, or kept while the
// text streams past.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Where the last `n` lines of `text` begin, as tail -n counts them: a line
// is what a line feed ends, and the text after the last line feed if any.
// nullopt when `text` holds fewer than `n` whole lines and so may need
// what came before it (text that holds exactly `n` lines needs the line
// feed before its first to tell that line is whole).
std::optional<size_t> LastLinesStart(std::string_view text, int64_t n);

// Keeps the last `n` lines of a text written to it in pieces: memory is the
// bytes of those lines, at most twice over, and the piece being written.
class LineTail {
 public:
  explicit LineTail(int64_t n) : n_(n) {}
  void Write(std::string_view bytes);
  // The last n lines of everything written.
  std::string_view Lines() const;
  // All that is kept: every byte written, or (Dropped) the text after a
  // line feed, holding at least the last n lines.
  std::string_view Kept() const { return kept_; }
  bool Dropped() const { return dropped_; }

 private:
  int64_t n_;
  std::string kept_;   // a suffix of what was written, holding the last n lines
  int64_t feeds_ = 0;  // line feeds in kept_
  bool dropped_ = false;
};

}  // namespace base
