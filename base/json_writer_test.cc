#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace base {
namespace {

TEST(JSONQuote, EscapesWhatJSONAndTerminalsNeed) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1b[2J\x1f", R"("\u0001\u001b[2J\u001f")"},
      {"nul\0end"sv, R"("nul\u0000end")"},
      {"del\x7f", R"("del\u007f")"},
      {"csi\u009b\u0085", R"("csi\u009b\u0085")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\u00e9 \u2026 \U0001F600", "\"caf\u00e9 \u2026 \U0001F600\""},
      {"bad\xff\xc3", "\"bad\uFFFD\uFFFD\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(JSONQuote(c.In), c.Want);
  }
}

TEST(JSONWriter, NestsWithCommasAndColons) {
  JSONWriter w;
  w.BeginObject();
  w.Key("a").Int(-1);
  w.Key("b").BeginArray().Null().Bool(true).Bool(false).String("x").EndArray();
  w.Key("c").BeginObject().EndObject();
  w.Key("d").BeginArray().EndArray();
  w.Key("e")
      .BeginArray()
      .BeginObject()
      .Key("f")
      .Number(1.5)
      .EndObject()
      .BeginObject()
      .EndObject()
      .EndArray();
  w.Key("g").Int(std::numeric_limits<int64_t>::min());
  w.EndObject();
  EXPECT_EQ(w.Text(), R"({"a":-1,"b":[null,true,false,"x"],"c":{},"d":[],"e":[{"f":1.5},{}],)"
                      R"("g":-9223372036854775808})");
}

TEST(JSONWriter, NumbersReadBackAndNonFiniteIsNull) {
  struct Case {
    double In;
    std::string_view Want;
  };
  const Case cases[] = {{0, "0"},
                        {89.5, "89.5"},
                        {3600, "3600"},
                        {0.001, "0.001"},
                        {-2.25, "-2.25"},
                        {std::numeric_limits<double>::infinity(), "null"},
                        {std::numeric_limits<double>::quiet_NaN(), "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    JSONWriter w;
    w.Number(c.In);
    EXPECT_EQ(w.Text(), c.Want);
  }
}

TEST(JSONWriter, TopLevelScalarsAndKeysAreEscaped) {
  JSONWriter w;
  w.BeginObject().Key("k\"\n").String("v").EndObject();
  EXPECT_EQ(w.Text(), R"({"k\"\n":"v"})");
  JSONWriter null;
  null.Null();
  EXPECT_EQ(null.Text(), "null");
}

}  // namespace
}  // namespace base
