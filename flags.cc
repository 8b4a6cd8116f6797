// Option sets, their usage text, the option-word rules and the number and
// duration texts they accept.
#include "flags.h"

#include <cassert>
#include <limits>

#include "base/format.h"
#include "report.h"

namespace runhound {
namespace {

using gitea::Duration;
using gitea::Failf;
using gitea::Failure;

const char kParseError[] = "parse error";
const char kRangeError[] = "value out of range";
const char kNotPositive[] = "must be positive";
const char kJSONHelp[] = "print the result as JSON";

enum class NumErr { kNone, kSyntax, kRange };

// 2^63: the magnitude of the most negative 64-bit value, one past the
// largest positive one. Magnitudes are read unsigned and checked against it.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;

char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the underscores of an integer text (sign already removed) each
// stand after a digit or the base prefix and before a digit.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned integer text with its base prefix. Overflow
// is reported as soon as it happens, even when a bad character follows.
NumErr parseMagnitude(std::string_view s, uint64_t* out) {
  if (s.empty()) return NumErr::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    const char prefix = s.size() >= 3 ? lower(s[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;  // a bare leading 0
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return NumErr::kSyntax;
    }
    if (d >= base) return NumErr::kSyntax;
    if (n >= cutoff) return NumErr::kRange;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return NumErr::kRange;
    n = n1;
  }
  if (underscores && !underscoresOK(whole)) return NumErr::kSyntax;
  *out = n;
  return NumErr::kNone;
}

// The leading decimal digits of s as an integer, consumed from s; false when
// the value passes 2^63.
bool leadingInt(std::string_view& s, uint64_t* out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (x > kMagnitudeLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMagnitudeLimit) return false;
  }
  s.remove_prefix(i);
  *out = x;
  return true;
}

// The leading decimal digits of a fraction, consumed from s. Digits beyond
// what 63 bits hold only lose precision.
void leadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  *x = 0;
  *scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (overflow) continue;
    if (*x > (kMagnitudeLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = *x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMagnitudeLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s.remove_prefix(i);
}

// Nanoseconds per unit; 0 for an unknown unit.
uint64_t unitNanos(std::string_view u) {
  struct Unit {
    std::string_view Name;
    int64_t Nanos;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", gitea::kMicrosecond.Nanos()},
      {"\u00b5s", gitea::kMicrosecond.Nanos()},  // micro sign
      {"\u03bcs", gitea::kMicrosecond.Nanos()},  // Greek mu
      {"ms", gitea::kMillisecond.Nanos()},
      {"s", gitea::kSecond.Nanos()},
      {"m", gitea::kMinute.Nanos()},
      {"h", gitea::kHour.Nanos()},
  };
  for (const Unit& unit : kUnits)
    if (unit.Name == u) return static_cast<uint64_t>(unit.Nanos);
  return 0;
}

// The magnitude of a duration text without its sign, at most 2^63; false
// when the text is not a duration.
bool durationMagnitude(std::string_view s, uint64_t* out) {
  uint64_t d = 0;
  if (s.empty()) return false;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return false;
    const size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, &v)) return false;
    const bool pre = s.size() != before;
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = s.size() != at;
    }
    if (!pre && !post) return false;  // ".s" has no digits at all
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) i++;
    const uint64_t unit = unitNanos(s.substr(0, i));
    if (unit == 0) return false;  // missing or unknown unit
    s.remove_prefix(i);
    if (v > kMagnitudeLimit / unit) return false;
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction's share is below one
      // hour in nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMagnitudeLimit) return false;
    }
    d += v;
    if (d > kMagnitudeLimit) return false;
  }
  *out = d;
  return true;
}

}  // namespace

gitea::Result<int64_t> parseInt(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  const NumErr err = parseMagnitude(s, &mag);
  if (err == NumErr::kSyntax) return {0, Failure::New(kParseError)};
  if (err == NumErr::kRange || (!neg && mag >= kMagnitudeLimit) || (neg && mag > kMagnitudeLimit))
    return {0, Failure::New(kRangeError)};
  // Modular conversion gives the negative value, the most negative included.
  return {neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag), {}};
}

gitea::Result<Duration> parseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {Duration(0), {}};
  uint64_t mag = 0;
  if (!durationMagnitude(s, &mag)) return {Duration(0), Failure::New(kParseError)};
  if (neg) return {Duration(static_cast<int64_t>(0 - mag)), {}};
  if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return {Duration(0), Failure::New(kParseError)};
  return {Duration(static_cast<int64_t>(mag)), {}};
}

Option& OptionSet::declare(std::string name, Option option) {
  auto [it, added] = options_.emplace(std::move(name), std::move(option));
  assert(added && "option declared twice");
  (void)added;
  return it->second;
}

void OptionSet::IntOption(std::string name, int64_t value, std::string help) {
  declare(std::move(name), Option{OptionKind::kInt, value, value, std::move(help)});
}

void OptionSet::DurationOption(std::string name, Duration value, std::string help) {
  declare(std::move(name),
          Option{OptionKind::kDuration, value.Nanos(), value.Nanos(), std::move(help)});
}

void OptionSet::StringOption(std::string name, std::string value, std::string help,
                             std::function<bool(std::string_view)> valid) {
  Option o{OptionKind::kString, 0, 0, std::move(help)};
  o.DefaultText = value;
  o.Text = std::move(value);
  o.Valid = std::move(valid);
  declare(std::move(name), std::move(o));
}

void OptionSet::PositiveDurationOption(std::string name, Duration value, std::string help) {
  Option& o = declare(std::move(name),
                      Option{OptionKind::kDuration, value.Nanos(), value.Nanos(), std::move(help)});
  o.Positive = true;
}

void OptionSet::BoolOption(std::string name, std::string help) {
  declare(std::move(name), Option{OptionKind::kBool, 0, 0, std::move(help)});
}

const Option* OptionSet::Find(std::string_view name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second;
}

int64_t OptionSet::IntValue(std::string_view name) const {
  const Option* o = Find(name);
  assert(o != nullptr && o->Kind == OptionKind::kInt);
  return o == nullptr ? 0 : o->Value;
}

Duration OptionSet::DurationValue(std::string_view name) const {
  const Option* o = Find(name);
  assert(o != nullptr && o->Kind == OptionKind::kDuration);
  return Duration(o == nullptr ? 0 : o->Value);
}

const std::string& OptionSet::StringValue(std::string_view name) const {
  static const std::string kNone;
  const Option* o = Find(name);
  assert(o != nullptr && o->Kind == OptionKind::kString);
  return o == nullptr ? kNone : o->Text;
}

bool OptionSet::BoolValue(std::string_view name) const {
  const Option* o = Find(name);
  assert(o != nullptr && o->Kind == OptionKind::kBool);
  return o != nullptr && o->Value != 0;
}

std::string OptionSet::Usage() const {
  std::string out = gitea::Format("Usage of %s:\n", name_);
  for (const auto& [name, o] : options_) {
    const bool isInt = o.Kind == OptionKind::kInt;
    if (o.Kind == OptionKind::kBool) {
      // A boolean option shows no kind word and, being false, no default.
      out += gitea::Format("  -%s\n    \t%s\n", name, o.Help);
      continue;
    }
    if (o.Kind == OptionKind::kString) {
      out += gitea::Format("  -%s string\n    \t%s", name, o.Help);
      if (!o.DefaultText.empty()) out += gitea::Format(" (default %q)", o.DefaultText);
      out += '\n';
      continue;
    }
    out += gitea::Format("  -%s %s\n    \t%s", name, isInt ? "int" : "duration", o.Help);
    if (o.Default != 0) {
      if (isInt) {
        out += gitea::Format(" (default %v)", o.Default);
      } else {
        out += gitea::Format(" (default %v)", Duration(o.Default));
      }
    }
    out += '\n';
  }
  return out;
}

OptionSet::Outcome OptionSet::Parse(std::span<const std::string> words) {
  for (size_t i = 0; i < words.size(); i++) {
    const std::string_view word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") break;
    std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return {false, Failf("bad flag syntax: %s", word)};

    bool hasValue = false;
    std::string_view value;
    // An equals sign in the first place was refused above.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      if (name == "h" || name == "help") return {true, {}};
      return {false, Failf("flag provided but not defined: -%s", name)};
    }
    Option& o = it->second;
    if (o.Kind == OptionKind::kBool) {
      // Only true or false, and only after "=": the next word is never its
      // value.
      if (hasValue && value != "true" && value != "false")
        return {false, Failf("invalid boolean value %q for -%s: %s", value, name, kParseError)};
      o.Value = !hasValue || value == "true" ? 1 : 0;
      continue;
    }
    if (!hasValue && i + 1 < words.size()) {
      value = words[++i];
      hasValue = true;
    }
    if (!hasValue) return {false, Failf("flag needs an argument: -%s", name)};

    Failure err;
    if (o.Kind == OptionKind::kString) {
      if (o.Valid && !o.Valid(value)) {
        err = Failure::New(kParseError);
      } else {
        o.Text = std::string(value);
      }
    } else if (o.Kind == OptionKind::kInt) {
      auto [v, e] = parseInt(value);
      if (!e) o.Value = v;
      err = e;
    } else {
      auto [v, e] = parseDuration(value);
      // An interval of zero or less would poll the forge as fast as it
      // answers, and one near the negative end never lets the budget end.
      if (!e && o.Positive && v.Nanos() <= 0) e = Failure::New(kNotPositive);
      if (!e) o.Value = v.Nanos();
      err = e;
    }
    if (err) return {false, Failf("invalid value %q for flag -%s: %v", value, name, err)};
  }
  return {};
}

ParseResult splitInterspersed(OptionSet& set, std::span<const std::string> args) {
  std::vector<std::string> optionWords;
  ParseResult result;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') {
      result.Positional.push_back(word);
      continue;
    }
    optionWords.push_back(word);
    const size_t start = word.find_first_not_of('-');
    const std::string_view name =
        start == std::string::npos ? std::string_view() : std::string_view(word).substr(start);
    if (name.find('=') != std::string_view::npos) continue;
    // A declared boolean option takes no value; every other option takes
    // one, and so, for want of knowing better, does an undeclared one.
    if (const Option* o = set.Find(name); o != nullptr && o->Kind == OptionKind::kBool) continue;
    if (i + 1 < args.size()) optionWords.push_back(args[++i]);
  }

  const OptionSet::Outcome outcome = set.Parse(optionWords);
  if (outcome.Help) {
    result.Exit = true;
    result.Status = 0;
    result.Stderr = set.Usage();
  } else if (outcome.Err) {
    result.Exit = true;
    result.Status = 2;
    result.Stderr = outcome.Err.Message() + "\n" + set.Usage();
  }
  return result;
}

std::vector<std::string> parseInterspersed(OptionSet& set, std::span<const std::string> args) {
  ParseResult result = splitInterspersed(set, args);
  if (result.Exit) {
    writeErr(result.Stderr);
    exitWith(result.Status);
  }
  return std::move(result.Positional);
}

OptionSet runsOptions() {
  OptionSet set("runs");
  set.IntOption("limit", 10, "max jobs to list");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet logOptions() {
  OptionSet set("log");
  // A word that reads as an integer is an index, as it always was; any
  // other names the job.
  set.StringOption("job", "0", "job name, or index within the run (when a run has several)",
                   [](std::string_view word) { return !word.empty(); });
  set.BoolOption("failed", "print each failed job's failed step (or its whole log)");
  set.IntOption("tail", 0, "print only the last N lines of the log");
  set.BoolOption("follow", "print a running job's log as it grows, then end with its verdict");
  set.PositiveDurationOption("interval", gitea::Seconds(2), "poll interval of -follow");
  set.DurationOption("timeout", gitea::Minutes(30), "how long -follow waits for the job to end");
  return set;
}

bool isCommitSHA(std::string_view text) {
  // SHA-1 IDs have 40 digits, SHA-256 ones 64.
  if (text.size() < 7 || text.size() > 64) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

OptionSet waitOptions() {
  OptionSet set("wait");
  set.StringOption("commit", "", "wait for the runs of this commit (full or abbreviated SHA)",
                   isCommitSHA);
  set.DurationOption("timeout", gitea::Minutes(30), "total time budget");
  set.PositiveDurationOption("interval", gitea::Seconds(15), "poll interval");
  set.IntOption("pr", 0, "wait for the runs of this pull request's head commit");
  set.BoolOption("fail-fast", "end RED as soon as a job has failed");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet rerunOptions() {
  OptionSet set("rerun");
  set.BoolOption("failed", "re-run only the failed and cancelled jobs");
  set.StringOption("job", "", "re-run only this job (name, or index within the run)",
                   [](std::string_view word) { return !word.empty(); });
  set.BoolOption("wait", "then wait for the attempt it made, as wait does");
  set.DurationOption("timeout", gitea::Minutes(30), "total time budget of -wait");
  set.PositiveDurationOption("interval", gitea::Seconds(15), "poll interval of -wait");
  set.BoolOption("fail-fast", "with -wait, end RED as soon as a job has failed");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet waitQuietOptions() {
  OptionSet set("wait-quiet");
  set.IntOption("max-active", 1, "max simultaneously active builds");
  set.DurationOption("timeout", gitea::Minutes(30), "total time budget");
  set.PositiveDurationOption("interval", gitea::Seconds(20), "poll interval");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet releaseOptions() {
  OptionSet set("release");
  set.BoolOption("json", kJSONHelp);
  return set;
}

}  // namespace runhound
