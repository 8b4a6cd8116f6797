// The configuration file: its record, where it lives, its defaults and its
// reading, and the pieces of that code its tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace runhound {

// The configuration file's record.
struct config {
  std::string URL;
  std::string Owner;
  std::string Token;
  std::string LogSSHHost;
  std::string LogDir;
  std::vector<std::string> HeavyRepos;
};

// RUNHOUND_CONFIG as given, else <userConfigDir>/runhound/config.json. Fails
// only when there is no configuration directory.
base::Result<std::string> configPath();
// The configuration directory from the values of XDG_CONFIG_HOME and HOME
// ("" when unset): XDG_CONFIG_HOME when it is an absolute path, else the
// home directory's .config, the home directory being HOME when that is an
// absolute path, else `passwdHome()` (the password database's) when that
// is; "" when neither is. A relative value is never used.
std::string userConfigDir(std::string_view xdg, std::string_view home,
                          const std::function<std::string()>& passwdHome);
config defaultConfig();
// Reads the configuration, creating it with the defaults on first use. Fails
// (with the defaults) only when there is no place for it (configPath); every
// problem with the file itself falls back to the defaults silently. A
// RUNHOUND_TOKEN that is set and not empty is the token, over the file's.
base::Result<config> loadConfig();
// The value of RUNHOUND_TOKEN, "" when unset: the one setting the
// environment gives besides the file's path.
std::string tokenFromEnvironment();

// What doctor says of the configuration: which file, why that one, what of
// it applies, and the configuration the other commands would read from it.
// Reading it creates nothing.
struct ConfigReport {
  enum class File { kRead, kMissing, kUnreadable, kNoPath };
  std::string Path;  // "" when there is no place for it
  std::string Why;   // why that path: "RUNHOUND_CONFIG names it", ...
  File State = File::kMissing;
  // kRead: "" when the file applies, else why none of it does (not JSON,
  // with the line and column; not an object); kUnreadable, kNoPath: why.
  std::string Error;
  // Keys unknown or of the wrong type, each with its place and what applies
  // instead; text after the object.
  std::vector<std::string> Notes;
  config Config;
  std::string TokenSource;  // "RUNHOUND_TOKEN", "the file", "" for none
};
ConfigReport inspectConfig();
// The notes of ConfigReport for a file's text; `fatal` receives why none of
// it applies, if so.
std::vector<std::string> configNotes(std::string_view text, std::string* fatal);

// The path in lexical clean form ("" gives ".").
std::string cleanPath(std::string_view path);
// The file's text for a configuration, as first use writes it.
std::string encodeConfig(const config& c);
// Lays the JSON text over *c; problems are ignored silently.
void decodeConfig(std::string_view text, config* c);

}  // namespace runhound
