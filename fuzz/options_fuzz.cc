// Fuzzes the option parser's pure core: any list of words sorts into option
// and positional words and parses to values, help or a failure exactly as a
// second reading of the rules written here says, down to the text for
// standard error and the exit status.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "flags.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t kMaxWords = 16;

// The input's bytes after the first, cut at NUL bytes into words.
std::vector<std::string> wordsOf(std::string_view in) {
  std::vector<std::string> words;
  while (!in.empty() && words.size() < kMaxWords) {
    const size_t cut = in.find('\0');
    words.emplace_back(in.substr(0, cut));
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  return words;
}

runhound::OptionSet setFor(uint8_t which) {
  switch (which % 4) {
    case 0:
      return runhound::runsOptions();
    case 1:
      return runhound::logOptions();
    case 2:
      return runhound::waitOptions();
    default:
      return runhound::waitQuietOptions();
  }
}

struct Expected {
  std::vector<std::string> Positional;
  bool Exit = false;
  int Status = 0;
  std::string Message;                       // the failure, without the usage
  std::map<std::string, int64_t> Values;     // by option name
  std::map<std::string, std::string> Texts;  // string options, by name
};

// The option-word rules applied to the words split out by the walk.
void parseWords(const runhound::OptionSet& set, const std::vector<std::string>& words,
                Expected* e) {
  const auto fail = [&](std::string message) {
    e->Exit = true;
    e->Status = 2;
    e->Message = std::move(message);
  };
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-' || w == "--") return;
    std::string name = w.substr(w[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(base::Format("bad flag syntax: %s", w));
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const runhound::Option* o = set.Find(name);
    if (o == nullptr) {
      if (name == "h" || name == "help") {
        e->Exit = true;
        e->Status = 0;
        return;
      }
      return fail(base::Format("flag provided but not defined: -%s", name));
    }
    if (o->Kind == runhound::OptionKind::kBool) {
      // A boolean takes "=true" or "=false" or nothing, never the next word.
      if (value && *value != "true" && *value != "false") {
        return fail(base::Format("invalid boolean value %q for -%s: parse error", *value, name));
      }
      e->Values[name] = !value || *value == "true" ? 1 : 0;
      continue;
    }
    if (!value && i + 1 < words.size()) value = words[++i];
    if (!value) return fail(base::Format("flag needs an argument: -%s", name));
    base::Failure err;
    int64_t v = 0;
    if (o->Kind == runhound::OptionKind::kString) {
      // commit names a commit: 7 to 64 hexadecimal digits; job a job by
      // name or index: any word but the empty one.
      const bool hex = value->size() >= 7 && value->size() <= 64 &&
                       value->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      const bool ok = name == "job" ? !value->empty() : hex;
      if (!ok)
        return fail(base::Format("invalid value %q for flag -%s: parse error", *value, name));
      e->Texts[name] = *value;
      continue;
    }
    if (o->Kind == runhound::OptionKind::kInt) {
      auto [n, e2] = base::ParseInt(*value);
      v = n, err = e2;
    } else {
      auto [dur, e2] = base::ParseDuration(*value);
      v = dur.Nanos(), err = e2;
      // A poll interval must be greater than zero.
      if (!err && name == "interval" && v <= 0) err = base::Failure::New("must be positive");
    }
    if (err) return fail(base::Format("invalid value %q for flag -%s: %v", *value, name, err));
    e->Values[name] = v;
  }
}

Expected expect(const runhound::OptionSet& set, const std::vector<std::string>& args) {
  Expected e;
  std::vector<std::string> optionWords;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& w = args[i];
    if (w.size() < 2 || w[0] != '-') {
      e.Positional.push_back(w);
      continue;
    }
    optionWords.push_back(w);
    size_t k = 0;
    while (k < w.size() && w[k] == '-') k++;
    if (w.find('=', k) != std::string::npos) continue;
    // A declared boolean takes no value; every other option takes the next
    // word.
    if (const runhound::Option* o = set.Find(w.substr(k));
        o != nullptr && o->Kind == runhound::OptionKind::kBool) {
      continue;
    }
    if (i + 1 < args.size()) optionWords.push_back(args[++i]);
  }
  parseWords(set, optionWords, &e);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> args =
      wordsOf(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  runhound::OptionSet set = setFor(data[0]);
  const runhound::OptionSet fresh = setFor(data[0]);
  const Expected want = expect(fresh, args);

  const runhound::ParseResult got = runhound::splitInterspersed(set, args);
  fuzz::check(got.Positional == want.Positional, "positional words are the expected ones");
  fuzz::check(got.Exit == want.Exit, "the parser ends the process exactly when it must");
  if (got.Exit) {
    fuzz::check(got.Status == want.Status, "help ends with 0, a failure with 2");
    const std::string text = want.Status == 0 ? set.Usage() : want.Message + "\n" + set.Usage();
    fuzz::check(got.Stderr == text, "the message and usage are written exactly");
    return 0;
  }
  fuzz::check(got.Status == 0 && got.Stderr.empty(), "a parse that goes on writes nothing");
  for (const char* name : {"limit", "timeout", "interval", "max-active", "json", "failed"}) {
    const runhound::Option* o = set.Find(name);
    if (o == nullptr) continue;
    const auto it = want.Values.find(name);
    fuzz::check(o->Value == (it == want.Values.end() ? o->Default : it->second),
                "each option holds its last value, or its default");
  }
  for (const char* name : {"commit", "job"}) {
    const runhound::Option* o = set.Find(name);
    if (o == nullptr) continue;
    const auto it = want.Texts.find(name);
    fuzz::check(o->Text == (it == want.Texts.end() ? o->DefaultText : it->second),
                "a string option holds its last value, or its default");
  }
  return 0;
}
