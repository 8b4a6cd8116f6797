// Two child programs joined by a pipe, as a shell's "a | b" without the shell.
#include "pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Where execvp would look for `name`: the name itself when it holds a "/",
// else each directory of PATH in turn (an empty one being the current
// directory; no PATH, the C library's default). Worked out before the fork,
// as the child may only make calls that are safe after one.
std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (size_t begin = 0;;) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string_view dir = dirs.substr(begin, end - begin);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (end == dirs.size()) break;
    begin = end + 1;
  }
  return out;
}

// `fd` as descriptor `target` of the child, without close-on-exec.
bool place(int fd, int target) {
  if (fd != target) return ::dup2(fd, target) == target;
  return ::fcntl(fd, F_SETFD, 0) == 0;
}

// Tells the parent why the child could not run its program, and ends it.
[[noreturn]] void failChild(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// The child's side of spawn, between fork and exec: only calls that are
// safe after a fork. Any failure is written to `report` as an errno value,
// and the child ends without running anything.
[[noreturn]] void becomeChild(const std::vector<std::string>& paths, char* const* argv, int in,
                              int out, int report, pid_t parent) {
  // The child dies with this process, however it ends: a SIGKILL leaves
  // nobody to stop it, and ssh would hold the caller's standard error open.
  // The signal counts from the call on; a parent that is gone already (the
  // child then belongs to another) is told by getppid. It follows the thread
  // that forked, and children are started by the main thread only.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(report, errno);
  if (::getppid() != parent) ::_exit(127);

  // Default handling and nothing blocked, whatever this process inherited
  // or set: zstd must die of SIGPIPE when our reader goes away, as it would
  // under a shell. The signals stay blocked until the handlers are reset,
  // so that none of ours runs here.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; sig++) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failChild(report, errno);

  if (in < 0) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) failChild(report, errno);
    in = null;
  }
  if (!place(in, STDIN_FILENO)) failChild(report, errno);
  if (!place(out, STDOUT_FILENO)) failChild(report, errno);
  // Every other descriptor closes, the report's at the exec.
  if (report > STDERR_FILENO + 1 &&
      ::syscall(SYS_close_range, STDERR_FILENO + 1, report - 1, 0) != 0) {
    failChild(report, errno);
  }
  if (::syscall(SYS_close_range, report + 1, ~0U, 0) != 0) failChild(report, errno);

  // As execvp: a directory without the program is passed over, a program
  // found but not executable is told (EACCES) when no later directory has
  // one that is, and any other failure ends the search.
  bool denied = false;
  for (const std::string& p : paths) {
    ::execve(p.c_str(), argv, environ);
    switch (errno) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        failChild(report, errno);
    }
  }
  failChild(report, denied ? EACCES : ENOENT);
}

// Starts argv (looked up on PATH) with `in` as standard input (-1: the null
// device) and `out` as standard output; standard error is shared. Every
// descriptor above 2 is closed in the child, so nothing this process holds
// open (sockets of the HTTP client, the pipe's other end) leaks into it.
// A fork of our own rather than posix_spawn, which cannot tie the child's
// life to ours.
base::Result<pid_t> spawn(const std::vector<std::string>& argv, int in, int out) {
  const std::vector<std::string> paths = candidates(argv[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // What keeps the child from running its program comes back on this pipe;
  // its end closes at a successful exec. Above the standard descriptors, so
  // that placing them cannot overwrite it.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {-1, base::Failf("cannot start %s: %s", argv[0], std::strerror(errno))};
  }
  Fd reportRead(ends[0]), reportWrite(ends[1]);
  if (reportWrite.get() <= STDERR_FILENO) {
    reportWrite = Fd(::fcntl(reportWrite.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (reportWrite.get() < 0) {
      return {-1, base::Failf("cannot start %s: %s", argv[0], std::strerror(errno))};
    }
  }

  // Every signal blocked across the fork: the child must not run our
  // handlers (they write to our signal pipe) before it has reset them.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(paths, args.data(), in, out, reportWrite.get(), parent);
  const int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return {-1, base::Failf("cannot start %s: %s", argv[0], std::strerror(forkErr))};

  reportWrite.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return {pid, {}};
  // It never ran: reaped here, as nobody else will.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {-1, base::Failf("cannot start %s: %s", argv[0], std::strerror(err))};
}

// The shell-like description of a wait status, or nothing for success.
std::optional<std::string> describe(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::Format("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + name;
  }
  return base::Format("wait status %d", status);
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
      err_ = base::Failf("cannot make a pipe: %s", std::strerror(errno));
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
    for (size_t i = 0; i < std::size(kForwarded); i++)
      sigaction(kForwarded[i], &saved_[i], nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    theSignalPipe = -1;
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  const base::Failure& Err() const { return err_; }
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
  base::Failure err_;
  Fd read_, write_;
  bool installed_ = false;
  struct sigaction saved_[std::size(kForwarded)]{};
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
  base::Failure WaitErr;  // the wait failed: how it ended is lost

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
    if (got < 0) WaitErr = base::Failf("waiting for %s: %s", Name, std::strerror(errno));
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
  Relay(Child& first, Child& second, int from, int to, SignalWatch& signals, base::Duration stall)
      : first_(first),
        second_(second),
        from_(from),
        to_(to),
        signals_(signals),
        stall_(std::chrono::nanoseconds(stall.Nanos())),
        buffer_(kRelayBuffer) {}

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
      if (c->PidFd.get() < 0)
        pidfds = false;
      else
        fds.push_back({c->PidFd.get(), POLLIN, 0});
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
  bool waitingOnFirst() const { return !first_.Done && pending_.empty() && !stopping_; }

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
                        const std::vector<std::string>& second, int out, base::Duration stall) {
  PipelineEnd end;
  // The children write to our descriptors directly; what our own buffer
  // holds must come first.
  std::fflush(stdout);

  // first -> feed -> this process -> relay -> second.
  int feed[2], relay[2];
  if (::pipe2(feed, O_CLOEXEC) != 0) {
    end.Err = base::Failf("cannot make a pipe: %s", std::strerror(errno));
    return end;
  }
  Fd feedRead(feed[0]), feedWrite(feed[1]);
  // Our ends do not block: the relay polls them, and tries them after any
  // wake-up.
  ::fcntl(feedRead.get(), F_SETFL, O_NONBLOCK);
  if (::pipe2(relay, O_CLOEXEC) != 0) {
    end.Err = base::Failf("cannot make a pipe: %s", std::strerror(errno));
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
  const base::Result<pid_t> started = spawn(first, -1, feedWrite.get());
  if (started.Err) {
    end.Err = started.Err;
    return end;
  }
  writer.Pid = started.Value;
  feedWrite.reset();  // we must see end of input when the writer ends
  writer.Track();
  const base::Result<pid_t> startedReader = spawn(second, relayRead.get(), out);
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
    end.Err = base::Failf("%s sent nothing for %v", first[0], stall);
  } else if (secondFailed) {
    end.Err = base::Failure::New(*secondFailed);
  } else if (writer.WaitErr) {
    end.Err = writer.WaitErr;
  } else if (std::optional<std::string> what = describe(writer.Status)) {
    end.Err = base::Failf("%s: %s", first[0], *what);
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

base::Failure checkSSHHost(std::string_view host) {
  if (host.starts_with('-')) {
    return base::Failf("log_ssh_host %q begins with \"-\": ssh would read it as an option", host);
  }
  // Visible changes a text exactly when it holds a control character or one
  // that would end, reorder or hide a line.
  if (host.find(' ') != std::string_view::npos || base::Visible(host) != host) {
    return base::Failf("log_ssh_host %q holds white space or a control character", host);
  }
  return {};
}

std::vector<std::string> sshCommand(std::string_view host, std::string remote) {
  return {"ssh",
          "-o",
          "BatchMode=yes",
          "-o",
          base::Format("ConnectTimeout=%d", kSSHConnectSeconds),
          std::string(host),
          std::move(remote)};
}

}  // namespace runhound
