// The command table and the entry point's dispatch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "doctor.h"
#include "flags.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

const std::string_view kUsageText =
    R"(runhound - Gitea Actions runs, CI logs and releases for agents

Usage:
  runhound runs <repo> [--limit 10]         list runs: status, branch, duration
  runhound log <repo> <run> [--job N]       print a run's job log
  runhound wait <repo> [--timeout 30m] [--interval 15s]
                                            block until the newest run finishes
                                            exit 0 = green, 2 = red, 3 = timeout
  runhound wait-quiet [--max-active 1] [--timeout 30m]
                                            block until <=N builds are active
                                            across the heavy_repos in the config
  runhound release <repo> [<tag>]           release assets + download URLs
  runhound version

Config: ~/.config/runhound/config.json (created on first run;
RUNHOUND_CONFIG overrides). token is needed for private repos; public
repos work without. Log fetching tries the API (token), then the
public web route, then ssh+zstd against the server's log storage.

The Pi5 rule: more than 2 heavy builds take every service down.
Always 'runhound wait-quiet && git push' when pushing build-triggering
repos.
)";

namespace {

using CommandFn = void (*)(const gitea::Client&, const config&, Args);
struct Command {
  std::string_view Name;
  CommandFn Run;
};

constexpr Command kCommands[] = {
    {"runs", [](const gitea::Client& c, const config&, Args a) { cmdRuns(c, a); }},
    {"log", [](const gitea::Client& c, const config& cfg, Args a) { cmdLog(c, cfg, a); }},
    {"wait", [](const gitea::Client& c, const config&, Args a) { cmdWait(c, a); }},
    {"wait-quiet",
     [](const gitea::Client& c, const config& cfg, Args a) { cmdWaitQuiet(c, cfg, a); }},
    {"release", [](const gitea::Client& c, const config&, Args a) { cmdRelease(c, a); }},
    {"rerun", [](const gitea::Client& c, const config&, Args a) { cmdRerun(c, a); }},
};

// The option sets help COMMAND lists.
struct HelpFor {
  std::string_view Name;
  OptionSet (*Options)();
};
constexpr HelpFor kHelpFor[] = {
    {"runs", runsOptions},       {"log", logOptions},
    {"wait", waitOptions},       {"wait-quiet", waitQuietOptions},
    {"release", releaseOptions}, {"doctor", doctorOptions},
    {"rerun", rerunOptions},
};

// Opens the null device on each of descriptors 0 to 2 that is closed, as
// git and OpenSSH do. Otherwise the next file or socket opened takes that
// number (the configuration, libcurl's own socket pair, the connection to
// the forge), and the results or progress lines meant for standard output
// or standard error go into it. Without the null device nothing can be
// said safely, so the process ends at once.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) std::_Exit(1);
  }
}

}  // namespace

std::string versionLine() {
  if (*kRevision == '\0') return base::Format("runhound %s", kVersion);
  return base::Format("runhound %s (%s)", kVersion, kRevision);
}

base::Duration logStall() {
  const char* text = std::getenv("RUNHOUND_TEST_STALL");
  if (text == nullptr) return base::Seconds(60);
  auto [stall, err] = base::ParseDuration(text);
  if (err || stall <= base::Duration()) return base::Seconds(60);
  return stall;
}

int run(int argc, char** argv) {
  // Before anything else opens a file.
  openClosedStandardDescriptors();
  // Writing into a closed pipe ends the program quietly, as filters do, even
  // when whoever started us ignored the signal.
  std::signal(SIGPIPE, SIG_DFL);
  // An ignored SIGCHLD, inherited the same way, would have the kernel reap
  // the log command's children, and their exit statuses would be lost.
  std::signal(SIGCHLD, SIG_DFL);
  if (argc < 2) {
    writeOut(kUsageText);
    exitWith(2);
  }
  const std::string word = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // doctor reads the configuration as it is, creating nothing.
  if (word == "doctor") return cmdDoctor(args);

  auto [cfg, cfgErr] = loadConfig();
  if (cfgErr) die("%v", cfgErr);
  const gitea::Client client =
      gitea::Client::New(cfg.URL, cfg.Owner, cfg.Token, base::Seconds(60), logStall());

  if (word == "-h" || word == "help" || word == "--help") {
    // help COMMAND: that command's options, as COMMAND -h lists them.
    if (!args.empty() && args[0] != "version" && args[0] != "help") {
      for (const HelpFor& h : kHelpFor) {
        if (h.Name != args[0]) continue;
        writeOut(h.Options().Usage());
        return 0;
      }
      die("unknown command %q — run 'runhound help'", args[0]);
    }
    writeOut(kUsageText);
    return 0;
  }
  if (word == "-v" || word == "version" || word == "--version") {
    writeOut(versionLine() + "\n");
    return 0;
  }
  for (const Command& c : kCommands) {
    if (c.Name == word) {
      c.Run(client, cfg, args);
      return 0;
    }
  }
  die("unknown command %q — run 'runhound help'", word);
}

}  // namespace runhound
