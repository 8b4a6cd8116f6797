#include "base/line_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(LineTail, LastLinesAsTailCountsThem) {
  struct Case {
    std::string Text;
    int64_t N;
    std::string Want;  // the last N lines
    bool Whole;        // the text itself shows where they begin
  };
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc\n", true},
      {"a\nb\nc", 2, "b\nc", true},
      {"a\nb\nc\n", 3, "a\nb\nc\n", false},  // whether "a" is a whole line is not known
      {"a\nb\nc\n", 9, "a\nb\nc\n", false},
      {"a\n\n\n", 2, "\n\n", true},
      {"a\nb\n", 0, "", true},
      {"", 1, "", false},
      {"\n", 1, "\n", false},
      {"x\n\n", 1, "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " / " + std::to_string(c.N));
    const std::optional<size_t> at = LastLinesStart(c.Text, c.N);
    EXPECT_EQ(at.has_value(), c.Whole);
    EXPECT_EQ(c.Text.substr(at.value_or(0)), c.Want);
    // Streamed in pieces of every size, the same lines are kept.
    for (size_t piece = 1; piece <= c.Text.size() + 1; ++piece) {
      LineTail tail(c.N);
      for (size_t i = 0; i < c.Text.size(); i += piece) tail.Write(c.Text.substr(i, piece));
      EXPECT_EQ(tail.Lines(), c.Want) << "pieces of " << piece;
    }
  }
}

TEST(LineTail, KeepsNoMoreThanTwiceTheLinesAndAPiece) {
  LineTail tail(10);
  const std::string line(100, 'x');
  size_t most = 0;
  for (int i = 0; i < 100000; ++i) {
    tail.Write(line + "\n");
    most = std::max(most, tail.Kept().size());
  }
  EXPECT_EQ(tail.Lines().size(), 10 * 101u);
  EXPECT_LE(most, 2 * 11 * 101u);
}

}  // namespace
}  // namespace base
