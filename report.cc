// Standard output and standard error, kept in order.
#include "report.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"

namespace runhound {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

[[noreturn]] void outputFailed(int err) {
  // A reader that went away ends the program quietly, like any filter in a
  // pipeline. SIGPIPE is at its default, but a log is written from inside
  // libcurl's transfer, during which libcurl ignores the signal: the write
  // then fails with EPIPE instead.
  if (err == EPIPE) outputClosed();
  const std::string line =
      base::Format("runhound: writing standard output: %s\n", std::strerror(err));
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

void flushOut() {
  if (std::fflush(stdout) != 0) outputFailed(errno);
}

}  // namespace

void writeOut(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed(errno);
}

void writeErr(std::string_view text) {
  flushOut();
  writeAll(STDERR_FILENO, text);
}

void notice(std::string_view text) {
  std::string line = "runhound: ";
  line.append(base::Visible(text));
  line += '\n';
  writeErr(line);
}

void exitWith(int status) {
  flushOut();
  std::exit(status);
}

void outputClosed() {
  // At its default and unblocked, SIGPIPE ends the process as the signal of
  // a failed write would, whoever ignored it until now.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(SIGPIPE);
  std::_Exit(1);
}

void endBySignal(int sig) {
  std::fflush(stdout);
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

void dieText(std::string_view message) {
  notice(message);
  exitWith(1);
}

}  // namespace runhound
