// Fuzzes JSONQuote and JSONWriter: any bytes give a JSON string that a JSON
// reader accepts and reads back as the input, each byte that is not UTF-8
// turned into U+FFFD, with no control character, DEL, C1 control or line
// separator written raw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = base::JSONQuote(in);

  // What the reader must give back: the input, invalid bytes replaced.
  std::string want;
  for (size_t i = 0; i < in.size();) {
    uint32_t r = 0;
    const size_t n = fuzz::utf8Len(in.substr(i), &r);
    want += n == 0 ? std::string_view("\uFFFD") : in.substr(i, n);
    i += n == 0 ? 1 : n;
  }

  fuzz::check(fuzz::validUTF8(q), "quoted text is well-formed UTF-8");
  for (size_t i = 0; i < q.size();) {
    uint32_t r = 0;
    i += fuzz::utf8Len(std::string_view(q).substr(i), &r);
    fuzz::check(r >= 0x20 && r != 0x7f && !(r >= 0x80 && r <= 0x9f) && r != 0x2028 && r != 0x2029,
                "no control character or separator is written raw");
  }
  const nlohmann::json back = nlohmann::json::parse(q, nullptr, /*allow_exceptions=*/false);
  fuzz::check(!back.is_discarded() && back.is_string(), "quoted text is a JSON string");
  fuzz::check(back.get<std::string>() == want, "reading it gives back the text");

  base::JSONWriter w;
  w.BeginObject().Key(in).BeginArray().String(in).Null().EndArray().EndObject();
  const nlohmann::json doc = nlohmann::json::parse(w.Text(), nullptr, /*allow_exceptions=*/false);
  fuzz::check(!doc.is_discarded(), "a document is JSON");
  fuzz::check(doc == nlohmann::json{{want, {want, nullptr}}}, "a document reads back as written");
  return 0;
}
