// A loopback OpenSSH server for tests.
#include "testing/loopback_sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

// Declared here so the environment can be copied for ssh-keygen and passed as-is to sshd through
// posix_spawn.
extern char** environ;

namespace testing {
namespace {

// Copies the process environment into strings so ssh-keygen runs with the same variables as the
// test itself.
std::vector<std::string> currentEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) env.emplace_back(*e);
  return env;
}

// A port nobody listens on right now.
int freePort() {
  // Binds a loopback socket to port 0 so the kernel picks an unused port, then reads it back with
  // getsockname. Any failure leaves the result at 0, which Start reports as "no free port".
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

}  // namespace

// Checks only that kBinary exists and this process may execute it, not that it would start.
bool LoopbackSSHD::Installed() { return ::access(kBinary, X_OK) == 0; }

// SIGTERM, then waitpid reaps the child. Its exit closes the pipe's write end, so drain's read
// returns 0 and the join below can return. pid_ stays -1 when Start failed or never ran, so
// nothing is signalled then.
LoopbackSSHD::~LoopbackSSHD() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (drainer_.joinable()) drainer_.join();
}

// Returns a copy under mu_ because the drainer thread may be appending at the same time.
std::string LoopbackSSHD::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

// Reads until end of file, retrying on EINTR and stopping on any other error. It owns fd and
// closes it when done.
void LoopbackSSHD::drain(int fd) {
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    log_.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

bool LoopbackSSHD::Start(const std::string& host) {
  const std::string& d = dir_.Path();
  // Appends the reason and a newline to log_ and returns false, so each setup failure ends Start
  // in one line.
  const auto fail = [this](const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    log_ += why + "\n";
    return false;
  };

  // sshd refuses to start without its privilege separation dir, which only
  // exists on a machine where the service has run.
  std::error_code ec;
  // The error_code overload keeps a failure here from throwing.
  std::filesystem::create_directories("/run/sshd", ec);

  // Makes two ed25519 keys with an empty passphrase, each with its .pub beside it. user_key.pub
  // then serves as the server's AuthorizedKeysFile, so the client's IdentityFile is accepted.
  for (const char* key : {"host_key", "user_key"}) {
    const RunResult r = RunProgram(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "runhound-test", "-f", d + "/" + key},
        currentEnv());
    if (r.Status != 0) return fail("ssh-keygen failed: " + r.Err);
  }
  // Picked before either configuration is written, because both embed the port.
  port_ = freePort();
  if (port_ == 0) return fail("no free port");
  // The user name goes into AllowUsers and the client's User, so only the current user can log in.
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) return fail("no passwd entry for the current user");

  const std::string serverConfig = dir_.Write("sshd_config",
                                              "ListenAddress 127.0.0.1\n"
                                              "Port " +
                                                  std::to_string(port_) +
                                                  "\n"
                                                  "HostKey " +
                                                  d +
                                                  "/host_key\n"
                                                  "AuthorizedKeysFile " +
                                                  d +
                                                  "/user_key.pub\n"
                                                  "PidFile " +
                                                  d +
                                                  "/sshd.pid\n"
                                                  "StrictModes no\n"
                                                  "UsePAM no\n"
                                                  "PermitRootLogin prohibit-password\n"
                                                  "PubkeyAuthentication yes\n"
                                                  "PasswordAuthentication no\n"
                                                  "KbdInteractiveAuthentication no\n"
                                                  "PrintMotd no\n"
                                                  "AllowUsers " +
                                                  std::string(pw->pw_name) + "\n");
  clientConfig_ = dir_.Write("ssh_config", "Host " + host +
                                               "\n"
                                               "  HostName 127.0.0.1\n"
                                               "  Port " +
                                               std::to_string(port_) +
                                               "\n"
                                               "Host *\n"
                                               "  User " +
                                               std::string(pw->pw_name) +
                                               "\n"
                                               "  IdentityFile " +
                                               d +
                                               "/user_key\n"
                                               "  IdentitiesOnly yes\n"
                                               "  StrictHostKeyChecking no\n"
                                               "  UserKnownHostsFile /dev/null\n"
                                               "  GlobalKnownHostsFile /dev/null\n"
                                               "  BatchMode yes\n"
                                               "  ConnectTimeout 10\n"
                                               "  LogLevel ERROR\n");
  wrapperDir_ = d + "/bin";
  // Mode 0755 makes the script executable; "$@" passes the caller's arguments through unchanged.
  dir_.Write("bin/ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + clientConfig_ + "' \"$@\"\n", 0755);

  // -D keeps it in the foreground as our child, -e logs to its stderr.
  int out[2];
  // O_CLOEXEC keeps both ends out of other children, while the dup2 actions below give sshd plain
  // stdout and stderr.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::vector<std::string> argv = {kBinary, "-D", "-e", "-f", serverConfig};
  std::vector<char*> args;
  // posix_spawn needs non-const char pointers, and argv must outlive the call.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, kBinary, &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    // Reset so the destructor does not signal or wait on a pid that was never started.
    pid_ = -1;
    ::close(out[0]);
    return fail("cannot start sshd");
  }

  // Ready once it says it listens; an exit before that closes the pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string seen;
  // The marker can arrive split across reads, so output builds up in seen and each search covers
  // all of it.
  while (seen.find("Server listening on") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // A poll result of 0 is a timeout. The remaining milliseconds are recomputed each pass, so 15
    // seconds is the total wait.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::close(out[0]);
      return fail(seen + "sshd did not start listening in time");
    }
    char buf[1024];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of file before the marker means every writer, sshd included, has closed the pipe.
    if (n == 0) {
      ::close(out[0]);
      return fail(seen + "sshd ended before listening");
    }
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The startup output is logged before the drainer starts, so the log keeps its order.
    log_ += seen;
  }
  // The thread takes over out[0] and closes it. It captures this, which the deleted copy
  // operations keep from dangling through a copy.
  drainer_ = std::thread([this, fd = out[0]] { drain(fd); });
  return true;
}

}  // namespace testing
