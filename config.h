// The configuration file: its record, where it lives, its defaults and its
// reading, and the pieces of that code its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// RUNHOUND_CONFIG, else <XDG_CONFIG_HOME or HOME/.config>/runhound/config.json.
std::string configPath();
config defaultConfig();
// Reads the configuration, creating it with the defaults on first use. Never
// fails: every problem falls back to the defaults.
config loadConfig();

// The path in lexical clean form ("" gives ".").
std::string cleanPath(std::string_view path);
// The file's text for a configuration, as first use writes it.
std::string encodeConfig(const config& c);
// Lays the JSON text over *c; problems are ignored silently.
void decodeConfig(std::string_view text, config* c);

}  // namespace runhound
