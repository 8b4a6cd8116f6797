// Two child programs joined by a pipe, as a shell's "a | b" without the shell.
#include "pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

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
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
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

// The signals passed on to the children, and how long a child that was
// sent one (or SIGTERM, at a stall) may take to end before it is killed.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};
constexpr auto kGrace = std::chrono::seconds(2);
// What one read from the first program takes at most.
constexpr size_t kRelayBuffer = 128 * 1024;

using SteadyClock = std::chrono::steady_clock;

// The write end of the pipe the signal handler writes to; one pipeline runs
// at a time.
int theSignalPipe = -1;

void onSignal(int sig) {
  const int saved = errno;
  const char b = static_cast<char>(sig);
  (void)!::write(theSignalPipe, &b, 1);
  errno = saved;
}

// While it lives, the forwarded signals are written to a pipe the relay
// polls instead of ending the process, and SIGPIPE is ignored, so that a
// second program gone away shows as EPIPE on the relay. The dispositions
// before are restored when it goes.
class SignalWatch {
 public:
  SignalWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      err_ = gitea::Failf("cannot make a pipe: %s", std::strerror(errno));
      return;
    }
    read_ = Fd(ends[0]);
    write_ = Fd(ends[1]);
    theSignalPipe = write_.get();
    struct sigaction act {};
    act.sa_handler = onSignal;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    // A signal we were started with ignored (SIGHUP under nohup) stays so.
    for (size_t i = 0; i < std::size(kForwarded); i++) {
      sigaction(kForwarded[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) sigaction(kForwarded[i], &act, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &savedPipe_);
    installed_ = true;
  }
  ~SignalWatch() {
    if (!installed_) return;
    for (size_t i = 0; i < std::size(kForwarded); i++) sigaction(kForwarded[i], &saved_[i], nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    theSignalPipe = -1;
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  const gitea::Failure& Err() const { return err_; }
  int fd() const { return read_.get(); }
  // The first forwarded signal among those that came since the last call,
  // or 0.
  int Take() {
    int got = 0;
    char b[64];
    for (ssize_t n; (n = ::read(read_.get(), b, sizeof b)) > 0;) {
      if (got == 0) got = b[0];
    }
    return got;
  }

 private:
  gitea::Failure err_;
  Fd read_, write_;
  bool installed_ = false;
  struct sigaction saved_[std::size(kForwarded)] {};
  struct sigaction savedPipe_ {};
};

// One started child: its pid, a pidfd that polls readable when it ends
// (-1 where the kernel has none; the loop then looks every few
// milliseconds), and, once reaped, its wait status.
struct Child {
  std::string Name;
  pid_t Pid = -1;
  Fd PidFd;
  bool Done = false;
  int Status = 0;
  gitea::Failure WaitErr;  // the wait failed: how it ended is lost

  void Track() { PidFd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0))); }
  // Reaps it if it has ended. A wait that fails is a failure, never a status
  // made up: ECHILD, for one, means someone else reaped the child (the
  // kernel does when SIGCHLD is ignored), and how it ended is lost.
  void Reap() {
    if (Done) return;
    pid_t got;
    while ((got = ::waitpid(Pid, &Status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) return;
    if (got < 0) WaitErr = gitea::Failf("waiting for %s: %s", Name, std::strerror(errno));
    Done = true;
    PidFd.reset();
  }
  void Send(int sig) {
    if (!Done) ::kill(Pid, sig);
  }
};

// Copies what the first child writes to the second's input, watches both
// children and the signals until both are reaped.
class Relay {
 public:
  Relay(Child& first, Child& second, int from, int to, SignalWatch& signals, gitea::Duration stall)
      : first_(first), second_(second), from_(from), to_(to), signals_(signals),
        stall_(std::chrono::nanoseconds(stall.Nanos())), buffer_(kRelayBuffer) {}

  // Runs until both children are reaped.
  void Run() {
    progress_ = SteadyClock::now();
    while (!(first_.Done && second_.Done)) step();
  }
  int Caught() const { return caught_; }
  bool Stalled() const { return stalled_; }

 private:
  // One wait for something to happen, and what follows from it.
  void step() {
    std::vector<pollfd> fds;
    fds.push_back({signals_.fd(), POLLIN, 0});
    const bool reading = from_.get() >= 0 && pending_.empty();
    const bool writing = to_.get() >= 0 && !pending_.empty();
    if (reading) fds.push_back({from_.get(), POLLIN, 0});
    if (writing) fds.push_back({to_.get(), POLLOUT, 0});
    bool pidfds = true;
    for (Child* c : {&first_, &second_}) {
      if (c->Done) continue;
      if (c->PidFd.get() < 0) pidfds = false;
      else fds.push_back({c->PidFd.get(), POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), timeout(pidfds));

    if (const int sig = signals_.Take(); sig != 0 && caught_ == 0) {
      caught_ = sig;
      stop(sig, /*both=*/true);
    }
    if (reading) readSome();
    if (writing) writeSome();
    first_.Reap();
    second_.Reap();
    const SteadyClock::time_point now = SteadyClock::now();
    if (stopAt_ && now >= *stopAt_) {
      first_.Send(SIGKILL);
      second_.Send(SIGKILL);
      stopAt_.reset();
    }
    if (waitingOnFirst() && now - progress_ >= stall_) {
      // Second has all first sent: it is left to end at the end of its
      // input, writing out what it decoded, unless it already ended on its
      // own, whose failure then comes first.
      stalled_ = !second_.Done;
      stop(SIGTERM, /*both=*/false);
    }
  }

  // While first lives and we have nothing for second, it is first we wait
  // on, and the stall clock runs; while second is slow to take what we
  // hold, it does not.
  bool waitingOnFirst() const {
    return !first_.Done && pending_.empty() && !stopping_;
  }

  int timeout(bool pidfds) const {
    auto wait = std::chrono::milliseconds(-1);
    const auto until = [&wait](SteadyClock::time_point t) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - SteadyClock::now());
      const auto bounded = std::max(left, std::chrono::milliseconds(0));
      if (wait.count() < 0 || bounded < wait) wait = bounded;
    };
    if (waitingOnFirst()) until(progress_ + stall_);
    if (stopAt_) until(*stopAt_);
    if (!pidfds) until(SteadyClock::now() + std::chrono::milliseconds(5));
    return static_cast<int>(wait.count());
  }

  void readSome() {
    if (from_.get() < 0) return;
    const ssize_t n = ::read(from_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      from_.reset();  // as an end of input
    } else if (n == 0) {
      from_.reset();
    } else {
      pending_ = std::string_view(buffer_.data(), static_cast<size_t>(n));
      progress_ = SteadyClock::now();
    }
    // Second sees the end of its input once all of first's is passed on.
    if (from_.get() < 0 && pending_.empty()) to_.reset();
  }

  void writeSome() {
    if (to_.get() < 0) return;
    const ssize_t n = ::write(to_.get(), pending_.data(), pending_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      // Second has gone (EPIPE): first loses its reader as under a shell,
      // and ends when it next writes.
      pending_ = {};
      to_.reset();
      from_.reset();
      return;
    }
    pending_.remove_prefix(static_cast<size_t>(n));
    if (!pending_.empty()) return;
    progress_ = SteadyClock::now();
    if (from_.get() < 0) to_.reset();
  }

  // Sends first, and with `both` second, `sig` and closes the pipes, once;
  // what is left after the grace is killed.
  void stop(int sig, bool both) {
    if (stopping_) return;
    stopping_ = true;
    first_.Send(sig);
    if (both) second_.Send(sig);
    pending_ = {};
    from_.reset();
    to_.reset();
    stopAt_ = SteadyClock::now() + kGrace;
  }

  Child& first_;
  Child& second_;
  Fd from_, to_;
  SignalWatch& signals_;
  const SteadyClock::duration stall_;
  std::vector<char> buffer_;
  std::string_view pending_;  // read from first, not yet written to second
  SteadyClock::time_point progress_;
  bool stopping_ = false;
  std::optional<SteadyClock::time_point> stopAt_;
  int caught_ = 0;
  bool stalled_ = false;
};

}  // namespace

PipelineEnd runPipeline(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, int out, gitea::Duration stall) {
  PipelineEnd end;
  // The children write to our descriptors directly; what our own buffer
  // holds must come first.
  std::fflush(stdout);

  // first -> feed -> this process -> relay -> second.
  int feed[2], relay[2];
  if (::pipe2(feed, O_CLOEXEC) != 0) {
    end.Err = gitea::Failf("cannot make a pipe: %s", std::strerror(errno));
    return end;
  }
  Fd feedRead(feed[0]), feedWrite(feed[1]);
  // Our ends do not block: the relay polls them, and tries them after any
  // wake-up.
  ::fcntl(feedRead.get(), F_SETFL, O_NONBLOCK);
  if (::pipe2(relay, O_CLOEXEC) != 0) {
    end.Err = gitea::Failf("cannot make a pipe: %s", std::strerror(errno));
    return end;
  }
  Fd relayRead(relay[0]), relayWrite(relay[1]);
  ::fcntl(relayWrite.get(), F_SETFL, O_NONBLOCK);
  // Before the children start, so that no signal meant for them is lost.
  SignalWatch signals;
  if (signals.Err()) {
    end.Err = signals.Err();
    return end;
  }

  Child writer, reader;
  writer.Name = first[0];
  reader.Name = second[0];
  const gitea::Result<pid_t> started = spawn(first, -1, feedWrite.get());
  if (started.Err) {
    end.Err = started.Err;
    return end;
  }
  writer.Pid = started.Value;
  feedWrite.reset();  // we must see end of input when the writer ends
  writer.Track();
  const gitea::Result<pid_t> startedReader = spawn(second, relayRead.get(), out);
  relayRead.reset();
  if (startedReader.Err) {
    // Nobody will read what the writer sends; stop it rather than wait for
    // a remote connection that leads nowhere.
    writer.Send(SIGTERM);
    while (::waitpid(writer.Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    end.Err = startedReader.Err;
    return end;
  }
  reader.Pid = startedReader.Value;
  reader.Track();

  Relay r(writer, reader, feedRead.release(), relayWrite.release(), signals, stall);
  r.Run();
  end.Caught = r.Caught();
  if (reader.WaitErr) {
    end.Err = reader.WaitErr;
    return end;
  }
  if (WIFSIGNALED(reader.Status)) end.SecondSignal = WTERMSIG(reader.Status);
  // As pipefail: second's failure first; but at a stall, second may fail
  // only for the input cut short, and first's silence is told.
  const std::optional<std::string> secondFailed = describe(reader.Status);
  if (r.Stalled()) {
    end.Err = gitea::Failf("%s sent nothing for %v", first[0], stall);
  } else if (secondFailed) {
    end.Err = gitea::Failure::New(*secondFailed);
  } else if (writer.WaitErr) {
    end.Err = writer.WaitErr;
  } else if (std::optional<std::string> what = describe(writer.Status)) {
    end.Err = gitea::Failf("%s: %s", first[0], *what);
  }
  return end;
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
