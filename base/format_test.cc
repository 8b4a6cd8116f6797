/*
 * Checks Format's verbs, flags and widths, the escapes Quote writes, and that Failf keeps a %w
 * failure as the cause. It also checks CodePoints and EqualFold from text.h, and ParseInt over
 * Go-style integer texts. The last test feeds %d output back through ParseInt, so the two must
 * agree on the extremes. Each table runs in a loop, and SCOPED_TRACE names the case in any failure
 * report.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/text.h"

namespace base {
namespace {

// The int64 bounds, used as the ends of the formatting and parsing cases.
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

TEST(Format, Verbs) {
  const Failure f = Failure::New("boom");
  struct Case {
    std::string Got;
    std::string_view Want;
  };
  // A width smaller than the text never cuts it, as "toolong" and the 11-character 123456789.2
  // show. 4660 % 256 is 52, written as 34 in hex. A lone ellipsis counts as one character, so
  // width 5 adds four spaces. "ab" plus two stray bytes counts 4, so nothing is added.
  const Case cases[] = {
      {Format("%s and %d", "a", 42), "a and 42"},
      {Format("%d", int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Format("%d", uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Format("[%-6d]", 12), "[12    ]"},
      {Format("[%6d]", -12), "[   -12]"},
      {Format("[%-18s]", "build"), "[build             ]"},
      {Format("[%-4s]", "toolong"), "[toolong]"},
      {Format("[%-5s]", "\xe2\x80\xa6"), "[\xe2\x80\xa6    ]"},  // one character, three bytes
      {Format("[%-4s]", "ab\xe2\x80"), "[ab\xe2\x80]"},          // stray bytes count one each
      {Format("%02x", 4660 % 256), "34"},
      {Format("%02x", 5), "05"},
      {Format("%02x", 255), "ff"},
      {Format("[%8.1f]", 1.5), "[     1.5]"},
      {Format("[%8.1f]", 0.0), "[     0.0]"},
      {Format("[%8.1f]", 123456789.25), "[123456789.2]"},
      {Format("%v", f), "boom"},
      {Format("%v", Seconds(90)), "1m30s"},
      {Format("%v", 7), "7"},
      {Format("%q", "Runs"), "\"Runs\""},
      {Format("100%%"), "100%"},
      {Format("%d"), "%!d(MISSING)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(c.Got, c.Want);
  }
}

TEST(Format, QuoteEscapes) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not valid UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // nor is an overlong form
      {"caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac\""},
      {"\xc2\xa0", "\"\\u00a0\""},                   // no-break space is not printable
      {"\xe2\x80\x8b", "\"\\u200b\""},               // a format character
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},       // a tag character above U+FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji is a symbol
      {"0x2A", "\"0x2A\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(Quote(c.In), c.Want);
  }
}

// With %w, the outer message includes the inner one and Cause() points at a failure with the inner
// message. With %v, no cause is kept. A default Failure tests false and has an empty message.
TEST(Format, WrapKeepsTheCause) {
  const Failure inner = Failure::New("connection refused");
  const Failure outer = Failf("%s: %w", "repo-a", inner);
  EXPECT_EQ(outer.Message(), "repo-a: connection refused");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "connection refused");
  const Failure plain = Failf("%v", inner);
  EXPECT_EQ(plain.Message(), "connection refused");
  EXPECT_EQ(plain.Cause(), nullptr);
  EXPECT_FALSE(Failure());
  EXPECT_EQ(Failure().Message(), "");
}

// A cut-off sequence counts each of its bytes as one code point, so "a\xe2\x80" is 3. The
// four-byte emoji and '!' make 2.
TEST(Text, CodePoints) {
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("abc"), 3u);
  EXPECT_EQ(CodePoints("\xe2\x80\xa6"), 1u);
  EXPECT_EQ(CodePoints("a\xe2\x80"), 3u);
  EXPECT_EQ(CodePoints("\xf0\x9f\x98\x80!"), 2u);
}

TEST(Text, EqualFold) {
  struct Case {
    std::string_view JSONKey;
    std::string_view FieldKey;
    bool Want;
  };
  // The only matches across ASCII that these cases expect are KELVIN SIGN with k or K and LONG S
  // with s or S. Other non-ASCII text matches only byte for byte, so É and é differ. A cut-off
  // sequence matches nothing.
  const Case cases[] = {
      {"run_number", "run_number", true},
      {"RUN_Number", "run_number", true},
      {"id", "ID", true},
      {"\xe2\x84\xaaind", "kind", true},  // KELVIN SIGN
      {"kind", "\xe2\x84\xaaIND", true},
      {"ta\xc5\xbf", "TAS", true},  // LONG S
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},  // no folding beyond ASCII
      {"\xe2\x84\xab", "k", false},
      {"\xe2\x84", "k", false},
      {"run", "run_number", false},
      {"run_number", "run", false},
      {"", "", true},
      {"[", "{", false},  // not case pairs, though 0x20 apart
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.JSONKey) + " " + std::string(c.FieldKey));
    EXPECT_EQ(EqualFold(c.JSONKey, c.FieldKey), c.Want);
  }
}

TEST(ParseInt, Texts) {
  struct Case {
    std::string_view In;
    int64_t Want;
    std::string_view Err;  // empty on success
  };
  // An empty Err means success, and only then is Value compared. "0_17" is a bare-0 octal and
  // gives 15. "18446744073709551615" fits 64 unsigned bits but is still out of range for int64.
  // "0x" is too short for a prefix and fails as an octal digit.
  const Case cases[] = {
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0x10", -16, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"00", 0, ""},
      {"0b101", 5, ""},
      {"0B101", 5, ""},
      {"1_000", 1000, ""},
      {"1_2_3", 123, ""},
      {"0x_1F", 31, ""},
      {"0x1_f", 31, ""},
      {"0_17", 15, ""},
      {"0b_1", 1, ""},
      {"-1_0", -10, ""},
      {"9223372036854775807", kMaxInt, ""},
      {"-9223372036854775808", kMinInt, ""},
      {"0x7fffffffffffffff", kMaxInt, ""},
      {"-0x8000000000000000", kMinInt, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"18446744073709551615", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      {"0xffffffffffffffff", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      // Overflow is noticed before the bad character that follows.
      {"99999999999999999999x", 0, "value out of range"},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"08", 0, "parse error"},
      {"09", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0X", 0, "parse error"},
      {"0o", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"-0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"0o8", 0, "parse error"},
      {"0xg", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0_", 0, "parse error"},
      {"0_x1", 0, "parse error"},
      {"ten", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {"--1", 0, "parse error"},
      {"１", 0, "parse error"},  // a full-width digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    const Result<int64_t> r = ParseInt(c.In);
    EXPECT_EQ(r.Err.Message(), c.Err);
    if (c.Err.empty()) {
      EXPECT_EQ(r.Value, c.Want);
    }
  }
}

// kMinInt's text is written from its unsigned magnitude and read back as 0 - 2^63 by modular
// conversion. So the round trip must hold at both ends.
TEST(ParseInt, ReadsWhatFormatWrites) {
  for (const int64_t n :
       {int64_t{0}, int64_t{7}, int64_t{-42}, int64_t{1} << 40, kMaxInt, kMinInt}) {
    const std::string text = Format("%d", n);
    SCOPED_TRACE(text);
    const Result<int64_t> r = ParseInt(text);
    EXPECT_FALSE(r.Err) << r.Err.Message();
    EXPECT_EQ(r.Value, n);
  }
}

}  // namespace
}  // namespace base
