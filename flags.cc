// Option sets, their usage text and the option-word rules.
#include "flags.h"

#include <cassert>

#include "base/format.h"
#include "report.h"

namespace runhound {
namespace {

using base::Duration;
using base::Failf;
using base::Failure;

// Shared by a boolean value other than true or false and by a string value its validator refuses.
const char kParseError[] = "parse error";
const char kNotPositive[] = "must be positive";
const char kJSONHelp[] = "print the result as JSON";

}  // namespace

// Stores the option in options_ under its name and returns the stored copy, so callers can set
// fields the constructor does not take, such as Positive.
Option& OptionSet::declare(std::string name, Option option) {
  auto [it, added] = options_.emplace(std::move(name), std::move(option));
  assert(added && "option declared twice");
  (void)added;
  return it->second;
}

// Value and Default start equal: Parse changes only Value, and Usage shows Default.
void OptionSet::IntOption(std::string name, int64_t value, std::string help) {
  declare(std::move(name), Option{OptionKind::kInt, value, value, std::move(help)});
}

void OptionSet::DurationOption(std::string name, Duration value, std::string help) {
  declare(std::move(name),
          Option{OptionKind::kDuration, value.Nanos(), value.Nanos(), std::move(help)});
}

void OptionSet::StringOption(std::string name, std::string value, std::string help,
                             std::function<bool(std::string_view)> valid) {
  // A string option keeps its value in Text and its default in DefaultText, so both numeric fields
  // stay 0.
  Option o{OptionKind::kString, 0, 0, std::move(help)};
  o.DefaultText = value;
  o.Text = std::move(value);
  o.Valid = std::move(valid);
  declare(std::move(name), std::move(o));
}

// Positive makes Parse refuse a duration of zero or less.
void OptionSet::PositiveDurationOption(std::string name, Duration value, std::string help) {
  Option& o = declare(std::move(name),
                      Option{OptionKind::kDuration, value.Nanos(), value.Nanos(), std::move(help)});
  o.Positive = true;
}

void OptionSet::BoolOption(std::string name, std::string help) {
  // A boolean option starts false, with Value 0.
  declare(std::move(name), Option{OptionKind::kBool, 0, 0, std::move(help)});
}

const Option* OptionSet::Find(std::string_view name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second;
}

// Each accessor asserts that the name is declared with that kind; with assertions off, an unknown
// name gives 0, a zero duration, an empty string or false.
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
  std::string out = base::Format("Usage of %s:\n", name_);
  for (const auto& [name, o] : options_) {
    const bool isInt = o.Kind == OptionKind::kInt;
    if (o.Kind == OptionKind::kBool) {
      // A boolean option shows no kind word and, being false, no default.
      out += base::Format("  -%s\n    \t%s\n", name, o.Help);
      continue;
    }
    if (o.Kind == OptionKind::kString) {
      out += base::Format("  -%s string\n    \t%s", name, o.Help);
      if (!o.DefaultText.empty()) out += base::Format(" (default %q)", o.DefaultText);
      out += '\n';
      continue;
    }
    out += base::Format("  -%s %s\n    \t%s", name, isInt ? "int" : "duration", o.Help);
    // A zero default is not shown: -tail prints no "(default ...)", while -limit prints "(default
    // 10)".
    if (o.Default != 0) {
      if (isInt) {
        out += base::Format(" (default %v)", o.Default);
      } else {
        out += base::Format(" (default %v)", Duration(o.Default));
      }
    }
    out += '\n';
  }
  return out;
}

// Reads words until the first one that is not an option, or until "--". An option is "-name" or
// "--name"; a non-boolean option takes its value after "=" or from the next word. The first
// problem ends the parse with a failure. An undeclared -h or -help asks for help, and an empty
// Outcome means success.
OptionSet::Outcome OptionSet::Parse(std::span<const std::string> words) {
  for (size_t i = 0; i < words.size(); i++) {
    const std::string_view word = words[i];
    // A lone "-" or any word without a leading dash ends the options; the words after it are not
    // examined.
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") break;
    // One or two dashes are accepted; with "---x" or "-=x" the name is left starting with '-' or
    // '=', and the check below refuses it.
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
      // Help is recognised only when no option of that name is declared.
      if (name == "h" || name == "help") return {true, {}};
      return {false, Failf("flag provided but not defined: -%s", name)};
    }
    Option& o = it->second;
    if (o.Kind == OptionKind::kBool) {
      // Only true or false, and only after "=": the next word is never its
      // value.
      if (hasValue && value != "true" && value != "false")
        return {false, Failf("invalid boolean value %q for -%s: %s", value, name, kParseError)};
      // "-json" and "-json=true" set 1; "-json=false" sets 0.
      o.Value = !hasValue || value == "true" ? 1 : 0;
      continue;
    }
    // The next word is taken whatever it looks like, so "-limit -3" sets -3.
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
      auto [v, e] = base::ParseInt(value);
      // On a parse error the option keeps its earlier value.
      if (!e) o.Value = v;
      err = e;
    } else {
      auto [v, e] = base::ParseDuration(value);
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

// Lets options and positional words mix, e.g. ["repo","-limit","5","--json"] gives Positional
// ["repo"] and the option words ["-limit","5","--json"] for Parse. A help request gives status 0
// and the usage text; an error gives status 2, its message and the usage text; otherwise Exit
// stays false.
ParseResult splitInterspersed(OptionSet& set, std::span<const std::string> args) {
  std::vector<std::string> optionWords;
  ParseResult result;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& word = args[i];
    // A lone "-" counts as positional, as in Parse.
    if (word.size() < 2 || word[0] != '-') {
      result.Positional.push_back(word);
      continue;
    }
    optionWords.push_back(word);
    // The name after every leading dash is used only to decide whether the next word belongs to
    // this option.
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

// On help or an error, writes the text to standard error and exits with its status through
// exitWith; otherwise returns the positional words.
std::vector<std::string> parseInterspersed(OptionSet& set, std::span<const std::string> args) {
  ParseResult result = splitInterspersed(set, args);
  if (result.Exit) {
    writeErr(result.Stderr);
    exitWith(result.Status);
  }
  return std::move(result.Positional);
}

// Each call builds a new set, so values parsed on one use never carry over to another.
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
  set.PositiveDurationOption("interval", base::Seconds(2), "poll interval of -follow");
  set.DurationOption("timeout", base::Minutes(30), "how long -follow waits for the job to end");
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
  set.DurationOption("timeout", base::Minutes(30), "total time budget");
  set.PositiveDurationOption("interval", base::Seconds(15), "poll interval");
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
  set.DurationOption("timeout", base::Minutes(30), "total time budget of -wait");
  set.PositiveDurationOption("interval", base::Seconds(15), "poll interval of -wait");
  set.BoolOption("fail-fast", "with -wait, end RED as soon as a job has failed");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet waitQuietOptions() {
  OptionSet set("wait-quiet");
  set.IntOption("max-active", 1, "max simultaneously active builds");
  set.DurationOption("timeout", base::Minutes(30), "total time budget");
  set.PositiveDurationOption("interval", base::Seconds(20), "poll interval");
  set.BoolOption("json", kJSONHelp);
  return set;
}

OptionSet releaseOptions() {
  OptionSet set("release");
  set.BoolOption("json", kJSONHelp);
  return set;
}

}  // namespace runhound
