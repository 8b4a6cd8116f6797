// Running the built runhound binary in tests: its own HOME and configuration
// file in a temp dir, standard output and standard error captured apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace testing {

struct RunResult {
  std::string Out;
  std::string Err;
  int Status = -1;  // exit status, or 128 + signal
};

// Runs `argv` (argv[0] is the program) with exactly the environment `env`
// ("NAME=value" entries), standard input the null device, and collects both
// outputs until it ends. A run longer than `timeoutSeconds` is killed.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeoutSeconds = 60);

// A temp dir removed with its contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file below the dir (creating parents) and returns its path.
  std::string Write(const std::string& name, const std::string& text, int mode = 0644) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// The binary under test with HOME and RUNHOUND_CONFIG inside its own temp
// dir. Config() writes the configuration file the runs will use.
class Runhound {
 public:
  Runhound();
  const ScratchDir& Dir() const { return dir_; }
  std::string ConfigPath() const { return dir_.Path() + "/config.json"; }
  void Config(const std::string& json) const;
  // A configuration pointing at `url` with owner "hound", the given token and
  // heavy repositories, log host and log dir.
  void ConfigFor(const std::string& url, const std::string& token = "",
                 const std::vector<std::string>& heavy = {}, const std::string& sshHost = "gitea",
                 const std::string& logDir = "/srv/logs") const;
  // Extra "NAME=value" entries for every run (PATH, TZ, ...); later entries
  // replace earlier ones of the same name.
  std::vector<std::string> Env;
  RunResult Run(const std::vector<std::string>& args, int timeoutSeconds = 60) const;
  // As Run, but the binary and `args` are the last words of `launcher`, a
  // command that runs them (prlimit, env, bash -c '"$@" | head' bash, ...).
  RunResult RunVia(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                   int timeoutSeconds = 60) const;

 private:
  ScratchDir dir_;
};

// The path of the built runhound binary.
const char* BinaryPath();

// `targets` in sorted order: the requests a command made, whatever order
// those it sends together reached the server in.
inline std::vector<std::string> Sorted(std::vector<std::string> targets) {
  std::sort(targets.begin(), targets.end());
  return targets;
}

// `targets` with its first `together` sorted: the requests a command sends
// at once, in whatever order they reached the server, then the others in
// the order they were made.
inline std::vector<std::string> SortedFirst(std::vector<std::string> targets, size_t together) {
  std::sort(targets.begin(),
            targets.begin() + static_cast<std::ptrdiff_t>(std::min(together, targets.size())));
  return targets;
}

}  // namespace testing
