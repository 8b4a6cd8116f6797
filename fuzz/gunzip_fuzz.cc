// Fuzzes Gunzip: the input read as a body decodes to the same text and the
// same verdict whether it comes whole or in two pieces; the input read as
// text comes back byte for byte from zlib's gzip of it, and a prefix of that
// gzip gives a prefix of the text and "unexpected EOF".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/gunzip.h"
#include "fuzz/fuzz_check.h"
#include "testing/gzip.h"

namespace {

struct Decoded {
  std::string Text;
  std::string Verdict;  // End's message, "" when clean
};

// Decodes `data` handed over in pieces that begin at each of `cuts`.
Decoded decode(std::string_view data, std::initializer_list<size_t> cuts) {
  Decoded d;
  base::Gunzip gunzip;
  const base::Gunzip::Sink sink = [&d](std::string_view t) {
    d.Text.append(t);
    return true;
  };
  size_t at = 0;
  for (const size_t cut : cuts) {
    (void)gunzip.Write(data.substr(at, cut - at), sink);
    at = cut;
  }
  (void)gunzip.Write(data.substr(at), sink);
  d.Verdict = gunzip.End().Message();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t pick = size > 0 ? data[0] : 0;

  const Decoded whole = decode(in, {});
  const Decoded split = decode(in, {pick % (size + 1)});
  fuzz::check(split.Text == whole.Text, "pieces decode to the text the whole gives");
  fuzz::check(split.Verdict == whole.Verdict, "pieces get the verdict the whole gets");

  const std::string gz = testing::Gzip(in);
  fuzz::check(!gz.empty(), "zlib compresses");
  const Decoded back = decode(gz, {gz.size() / 3, 2 * gz.size() / 3});
  fuzz::check(back.Verdict.empty(), "a whole gzip stream ends cleanly");
  fuzz::check(back.Text == in, "a whole gzip stream gives the text back");
  const Decoded two = decode(gz + gz, {gz.size() + pick % gz.size()});
  fuzz::check(two.Verdict.empty() && two.Text == std::string(in) + std::string(in),
              "two members give the text twice");
  const size_t cut = 1 + pick * 7919 % (gz.size() - 1);
  const Decoded part = decode(std::string_view(gz).substr(0, cut), {});
  fuzz::check(part.Verdict == "unexpected EOF", "a cut gzip stream ends early");
  fuzz::check(in.starts_with(part.Text), "a cut gzip stream gives a prefix of the text");
  return 0;
}
