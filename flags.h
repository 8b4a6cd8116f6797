// Option sets of the commands and the parser that accepts options anywhere
// among a command's words.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"

namespace runhound {

enum class OptionKind { kInt, kDuration, kString, kBool };

// One declared option. Value starts as Default; both are nanoseconds for a
// duration option; 0 or 1 for a boolean one. A string option keeps its text in Text (DefaultText
// before any value) and takes only values `Valid` accepts, where set.
struct Option {
  OptionKind Kind = OptionKind::kInt;
  int64_t Default = 0;
  int64_t Value = 0;
  std::string Help;
  std::string DefaultText{};
  std::string Text{};
  std::function<bool(std::string_view)> Valid{};
  // A duration that must be greater than zero (a poll interval): zero or
  // less is an invalid value.
  bool Positive = false;
};

// A command's options, named after the command word.
class OptionSet {
 public:
  explicit OptionSet(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  // Declare an option; declaring a name twice is a programmer mistake.
  void IntOption(std::string name, int64_t value, std::string help);
  void DurationOption(std::string name, base::Duration value, std::string help);
  // A string option; a value `valid` refuses is an invalid value ("parse
  // error").
  void StringOption(std::string name, std::string value, std::string help,
                    std::function<bool(std::string_view)> valid);
  // A duration option that takes only values greater than zero.
  void PositiveDurationOption(std::string name, base::Duration value, std::string help);
  // A boolean option, false until given: -name alone sets it, -name=true
  // and -name=false set either value, and it never takes the next word.
  void BoolOption(std::string name, std::string help);

  // The current value of a declared option of that kind (asserted).
  int64_t IntValue(std::string_view name) const;
  base::Duration DurationValue(std::string_view name) const;
  const std::string& StringValue(std::string_view name) const;
  bool BoolValue(std::string_view name) const;

  // nullptr when the name is not declared.
  const Option* Find(std::string_view name) const;
  // "Usage of <name>:" and two lines per option, by name.
  std::string Usage() const;

  // Applies option words in order, stopping at the first word that is not
  // an option or after "--". Sets values; a failure carries the message to
  // print (a request for help comes back as Help instead).
  struct Outcome {
    bool Help = false;
    base::Failure Err;
  };
  Outcome Parse(std::span<const std::string> words);

 private:
  Option& declare(std::string name, Option option);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;
};

// How splitting a command's words ended: with the positional words, or with
// text for standard error and the status to end the process with (0 after
// help, 2 after a failure).
struct ParseResult {
  std::vector<std::string> Positional;
  bool Exit = false;
  int Status = 0;
  std::string Stderr;
};

// Sorts args into option words (with the values they take) and positional
// words, kept in order, then parses the option words into set.
ParseResult splitInterspersed(OptionSet& set, std::span<const std::string> args);

// splitInterspersed, printing its text and ending the process when it asks
// to; otherwise the positional words.
std::vector<std::string> parseInterspersed(OptionSet& set, std::span<const std::string> args);

// A commit named by 7 to 64 hexadecimal digits, either case (SHA-1 or
// SHA-256, whole or abbreviated).
bool isCommitSHA(std::string_view text);

// The option sets of the commands, with their defaults and help texts.
OptionSet runsOptions();       // limit, json
OptionSet logOptions();        // job, failed
OptionSet waitOptions();       // timeout, interval, commit, json
OptionSet waitQuietOptions();  // max-active, timeout, interval, json
OptionSet rerunOptions();      // failed, job, wait and wait's options
OptionSet releaseOptions();    // json

}  // namespace runhound
