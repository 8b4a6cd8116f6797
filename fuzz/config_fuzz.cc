// Fuzzes the configuration file's reading and writing. Any text laid over
// the defaults never crashes, and what it gives survives writing and reading
// back unchanged. A configuration built from the input bytes (strings that
// need not be UTF-8, any number of heavy repositories) written, read back
// and written again gives the same text, and reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/json_oracle.h"

namespace {

bool same(const runhound::config& a, const runhound::config& b) {
  return a.URL == b.URL && a.Owner == b.Owner && a.Token == b.Token &&
         a.LogSSHHost == b.LogSSHHost && a.LogDir == b.LogDir && a.HeavyRepos == b.HeavyRepos;
}

// The input laid over the defaults as the reading rules say, where a
// wrongly typed value keeps what stood there and reading goes on.
runhound::config expectRead(std::string_view text) {
  runhound::config c = runhound::defaultConfig();
  const std::optional<fuzz::Json> doc = fuzz::firstValue(text);
  if (!doc || !doc->is_object()) return c;
  const auto str = [&](std::string_view key, std::string* field) {
    fuzz::eachValue(*doc, key, [&](const fuzz::Json& v) {
      if (v.is_string()) *field = v.get<std::string>();
    });
  };
  str("url", &c.URL);
  str("owner", &c.Owner);
  str("token", &c.Token);
  str("log_ssh_host", &c.LogSSHHost);
  str("log_dir", &c.LogDir);
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!fuzz::keyMatches(it.key(), "heavy_repos")) continue;
    const fuzz::Json& v = it.value();
    if (v.is_null()) c.HeavyRepos.clear();
    if (!v.is_array()) continue;
    c.HeavyRepos.resize(v.size());
    for (size_t i = 0; i < v.size(); i++)
      if (v[i].is_string()) c.HeavyRepos[i] = v[i].get<std::string>();
  }
  return c;
}

// Splits the input at NUL bytes into the fields in order, the rest being the
// heavy repositories; a field the input does not reach stays empty.
runhound::config fromBytes(std::string_view in) {
  runhound::config c;
  std::string* fields[] = {&c.URL, &c.Owner, &c.Token, &c.LogSSHHost, &c.LogDir};
  size_t n = 0;
  while (!in.empty()) {
    const size_t cut = in.find('\0');
    const std::string_view part = in.substr(0, cut);
    if (n < std::size(fields)) {
      *fields[n] = part;
    } else {
      c.HeavyRepos.emplace_back(part);
    }
    n++;
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  return c;
}

// The writer replaces every byte that is not UTF-8, so only UTF-8 text comes
// back byte for byte.
bool allUTF8(const runhound::config& c) {
  if (!fuzz::validUTF8(c.URL) || !fuzz::validUTF8(c.Owner) || !fuzz::validUTF8(c.Token) ||
      !fuzz::validUTF8(c.LogSSHHost) || !fuzz::validUTF8(c.LogDir))
    return false;
  for (const std::string& r : c.HeavyRepos)
    if (!fuzz::validUTF8(r)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The input as a file's text over the defaults.
  runhound::config read = runhound::defaultConfig();
  runhound::decodeConfig(in, &read);
  fuzz::check(same(read, expectRead(in)), "the file's keys apply by the reading rules");
  fuzz::check(allUTF8(read), "text read from JSON is UTF-8");
  runhound::config again = runhound::defaultConfig();
  again.HeavyRepos.clear();
  runhound::decodeConfig(runhound::encodeConfig(read), &again);
  fuzz::check(same(read, again), "a configuration read back after writing is the same");

  // The input as a configuration's contents.
  const runhound::config built = fromBytes(in);
  const std::string first = runhound::encodeConfig(built);
  runhound::config back = runhound::defaultConfig();
  runhound::decodeConfig(first, &back);
  const std::string second = runhound::encodeConfig(back);
  if (allUTF8(built)) {
    fuzz::check(same(built, back), "a UTF-8 configuration reads back as written");
    fuzz::check(first == second, "a UTF-8 configuration writes the same text twice");
  }
  runhound::config third = runhound::defaultConfig();
  runhound::decodeConfig(second, &third);
  fuzz::check(same(back, third), "writing and reading a read configuration changes nothing");
  fuzz::check(runhound::encodeConfig(third) == second, "the written text is a fixed point");
  return 0;
}
