// Two child programs joined by a pipe, as a shell's "a | b" without the shell.
#include "pipeline.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "base/text.h"

extern char** environ;

namespace runhound {
namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Starts argv (looked up on PATH) with `in` as standard input (-1: the null
// device) and `out` as standard output; standard error is shared. Every
// descriptor above 2 is closed in the child, so nothing this process holds
// open (sockets of the HTTP client, the pipe's other end) leaks into it.
gitea::Result<pid_t> spawn(const std::vector<std::string>& argv, int in, int out) {
  SpawnActions actions;
  if (in < 0) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(actions.get(), in, STDIN_FILENO);
  }
  if (out != STDOUT_FILENO) posix_spawn_file_actions_adddup2(actions.get(), out, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The children start with default signal handling and nothing blocked,
  // whatever this process inherited: zstd must die of SIGPIPE when our
  // reader goes away, as it would under a shell.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
  if (rc != 0) return {-1, gitea::Failf("cannot start %s: %s", argv[0], std::strerror(rc))};
  return {pid, {}};
}

// The wait status of pid, started as `name`. A wait that fails is a failure,
// never a status made up: ECHILD, for one, means someone else reaped the
// child (the kernel does when SIGCHLD is ignored), and how it ended is lost.
gitea::Result<int> waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {0, gitea::Failf("waiting for %s: %s", name, std::strerror(errno))};
  }
  return {status, {}};
}

// The shell-like description of a wait status, or nothing for success.
std::optional<std::string> describe(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return gitea::Format("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
  }
  return gitea::Format("wait status %d", status);
}

}  // namespace

gitea::Failure runPipeline(const std::vector<std::string>& first,
                           const std::vector<std::string>& second, int out, int* signal) {
  if (signal != nullptr) *signal = 0;
  // The children write to our descriptors directly; what our own buffer
  // holds must come first.
  std::fflush(stdout);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return gitea::Failf("cannot make a pipe: %s", std::strerror(errno));
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  const gitea::Result<pid_t> writer = spawn(first, -1, writeEnd.get());
  if (writer.Err) return writer.Err;
  writeEnd.reset();  // the reader must see end of input when the writer ends

  const gitea::Result<pid_t> reader = spawn(second, readEnd.get(), out);
  readEnd.reset();
  if (reader.Err) {
    // Nobody will read what the writer sends; stop it rather than wait for
    // a remote connection that leads nowhere.
    ::kill(writer.Value, SIGTERM);
    (void)waitFor(writer.Value, first[0]);
    return reader.Err;
  }

  const gitea::Result<int> readerStatus = waitFor(reader.Value, second[0]);
  // The writer's status is not the outcome; it is only reaped.
  (void)waitFor(writer.Value, first[0]);
  if (readerStatus.Err) return readerStatus.Err;
  if (signal != nullptr && WIFSIGNALED(readerStatus.Value)) *signal = WTERMSIG(readerStatus.Value);
  if (std::optional<std::string> what = describe(readerStatus.Value)) {
    return gitea::Failure::New(*what);
  }
  return {};
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

gitea::Failure checkSSHHost(std::string_view host) {
  if (host.starts_with('-')) {
    return gitea::Failf("log_ssh_host %q begins with \"-\": ssh would read it as an option", host);
  }
  // Visible changes a text exactly when it holds a control character or one
  // that would end, reorder or hide a line.
  if (host.find(' ') != std::string_view::npos || gitea::Visible(host) != host) {
    return gitea::Failf("log_ssh_host %q holds white space or a control character", host);
  }
  return {};
}

}  // namespace runhound
