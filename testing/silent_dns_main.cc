// runhound-silent-dns: runs a command against a name server that never
// answers, without root.
//
//   runhound-silent-dns COMMAND [ARG...]
//
// The command runs in a user, mount and network namespace of its own: only
// the loopback interface, /etc/resolv.conf naming 127.0.0.1 alone, and a UDP
// socket bound to 127.0.0.1:53 that takes every query and answers none (the
// command inherits it and never reads it). So the C library's resolver waits
// out its own time-outs and retries, as behind a resolver that is down. The
// same socket on TCP listens and accepts nothing, for a resolver told to use
// it. Exits 77 (a test's "skipped") when this system allows no unprivileged
// namespaces, 125 when anything else fails before the command starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kSkipped = 77;
constexpr int kFailed = 125;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "runhound-silent-dns: %s: %s\n", what, std::strerror(errno));
  std::exit(kFailed);
}

bool writeFile(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

// Maps our user and group to root of the new user namespace, which may then
// bring up its loopback interface, bind port 53 and mount.
void enterNamespaces() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "runhound-silent-dns: no namespaces here: %s\n", std::strerror(errno));
    std::exit(kSkipped);
  }
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    fail("mapping the user");
  }
}

void loopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &req) != 0) fail("reading the loopback's flags");
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  if (::ioctl(s, SIOCSIFFLAGS, &req) != 0) fail("bringing up the loopback");
  ::close(s);
}

// Bound, never read, and left open across the exec on purpose.
void silentServer(int type) {
  const int s = ::socket(AF_INET, type, 0);
  if (s < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (type == SOCK_STREAM && ::listen(s, 16) != 0) fail("listen");
}

// A resolv.conf of our own over the system's, seen in this namespace only.
void resolvConf() {
  char path[] = "/tmp/runhound-silent-dns-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) fail("mkstemp");
  const std::string text = "nameserver 127.0.0.1\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write");
  ::close(fd);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
  if (::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) fail("bind mount");
  // The mount holds the file; its name is no longer needed.
  ::unlink(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: runhound-silent-dns COMMAND [ARG...]\n");
    return 2;
  }
  enterNamespaces();
  loopbackUp();
  silentServer(SOCK_DGRAM);
  silentServer(SOCK_STREAM);
  resolvConf();
  ::execvp(argv[1], argv + 1);
  fail(argv[1]);
}
