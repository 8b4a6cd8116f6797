// Gunzip on whole, cut, corrupt and concatenated gzip data, fed whole and in
// small pieces.
#include "base/gunzip.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_forge.h"

namespace base {
namespace {

// `member` with the file name `name` in its header.
std::string withName(std::string member, const std::string& name) {
  member[3] = '\x08';  // FNAME
  return member.insert(10, name + '\0');
}

// `s` with the byte at `at` (from the end when negative) inverted.
std::string flipped(std::string s, long at) {
  const size_t i = at < 0 ? s.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
  s[i] = static_cast<char>(~s[i]);
  return s;
}

TEST(Gunzip, DecodesWholeMembersAndNamesEveryBadEnd) {
  const std::string text = testing::BigBody(100000);
  const std::string gz = testing::Gzip(text);
  const std::string empty = testing::Gzip("");
  const std::string header = empty.substr(0, 10);
  struct Case {
    const char* Name;
    std::string Data;
    std::string Want;     // the text
    std::string WantErr;  // End's failure, "" for none
  };
  const Case cases[] = {
      {"one member", gz, text, ""},
      {"no bytes at all", "", "", ""},
      {"two members", gz + testing::Gzip("and more\n"), text + "and more\n", ""},
      {"an empty member first", empty + gz, text, ""},
      {"a file name in the header", withName(gz, "build.log"), text, ""},
      {"a mebibyte of one letter", testing::Gzip(std::string(1 << 20, 'a')),
       std::string(1 << 20, 'a'), ""},
      {"cut in the data", gz.substr(0, gz.size() / 2), "", "unexpected EOF"},
      {"cut in the trailer", gz.substr(0, gz.size() - 3), text, "unexpected EOF"},
      {"cut in the header", gz.substr(0, 6), "", "unexpected EOF"},
      {"second member cut in its header", gz + empty.substr(0, 4), text, "unexpected EOF"},
      {"CRC byte flipped", flipped(gz, -8), text, "gzip: invalid checksum"},
      {"length byte flipped", flipped(gz, -1), text, "gzip: invalid checksum"},
      {"not gzip", "plain text, not gzip\n", "", "gzip: invalid header"},
      {"three bytes, not gzip", "abc", "", "unexpected EOF"},
      {"bad method", flipped(gz, 2), "", "gzip: invalid header"},
      {"garbage after a member", gz + "trailing garbage", text, "gzip: invalid header"},
      {"reserved block type", header + "\x07", "", "flate: corrupt input before offset 1"},
      {"reserved block type after a file name", withName(header + "\x07", "x.log"), "",
       "flate: corrupt input before offset 1"},
  };
  for (const Case& c : cases) {
    // Whole, byte by byte, and in pieces of seven bytes.
    for (const size_t piece : {c.Data.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      Gunzip gunzip;
      std::string out;
      const Gunzip::Sink sink = [&out](std::string_view t) {
        out.append(t);
        return true;
      };
      Failure err;
      for (size_t at = 0; at < c.Data.size() && !err; at += piece) {
        err = gunzip.Write(std::string_view(c.Data).substr(at, piece), sink);
      }
      const Failure end = gunzip.End();
      EXPECT_EQ(end.Message(), c.WantErr);
      if (err) {
        EXPECT_EQ(err.Message(), c.WantErr);
      }
      // The text before a failure is delivered, the half of a cut member
      // as far as it goes.
      if (c.Want.empty() && !c.WantErr.empty()) {
        EXPECT_TRUE(std::string_view(text).starts_with(out)) << out.size();
      } else {
        EXPECT_TRUE(out == c.Want) << out.size() << " bytes, want " << c.Want.size();
      }
    }
  }
}

TEST(Gunzip, SinkThatWantsNoMoreStopsTheDecoding) {
  const std::string text = testing::BigBody(1 << 20);
  Gunzip gunzip;
  std::string out;
  int calls = 0;
  const Failure err = gunzip.Write(testing::Gzip(text), [&](std::string_view t) {
    ++calls;
    out.append(t);
    return false;
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(std::string_view(text).starts_with(out));
  EXPECT_LT(out.size(), text.size());
}

}  // namespace
}  // namespace base
