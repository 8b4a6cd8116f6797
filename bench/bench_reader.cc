// bench_reader: fetches one URL from a loopback server in the barest way, one
// GET read in pieces of 1 MiB and thrown away, to show how fast the server
// delivers; scripts/bench.sh times it beside curl against bench_server.
//
//   bench_reader http://127.0.0.1:PORT/TARGET
//
// Exits 0 when the answer is a 200 whose body is as long as its
// Content-Length, 1 otherwise, 2 on a bad URL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The Content-Length of a response head, or -1 when it has none.
long long contentLength(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at)) {
    at += 2;
    std::string name(head.substr(at, 15));
    for (char& c : name) c = static_cast<char>(c | 0x20);
    if (name == "content-length:") return std::atoll(std::string(head.substr(at + 15, 20)).c_str());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  const std::string_view url = argc == 2 ? argv[1] : "";
  const size_t slash = url.find('/', kPrefix.size());
  if (!url.starts_with(kPrefix) || slash == std::string_view::npos) {
    std::fprintf(stderr, "usage: bench_reader http://127.0.0.1:PORT/TARGET\n");
    return 2;
  }
  const std::string port(url.substr(kPrefix.size(), slash - kPrefix.size()));
  const std::string target(url.substr(slash));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bench_reader: connect");
    return 1;
  }
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    std::perror("bench_reader: send");
    return 1;
  }

  std::vector<char> buf(1 << 20);
  std::string head;
  long long body = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("bench_reader: recv");
      return 1;
    }
    if (n == 0) break;
    if (body > 0 || head.ends_with("\r\n\r\n")) {
      body += n;
      continue;
    }
    // Still in the head: keep it, and count what follows it as body.
    head.append(buf.data(), static_cast<size_t>(n));
    if (const size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
      body = static_cast<long long>(head.size() - end - 4);
      head.resize(end + 4);
    }
  }
  close(fd);
  const long long want = contentLength(head);
  if (!head.starts_with("HTTP/1.1 200 ") || want < 0 || body != want) {
    std::fprintf(stderr, "bench_reader: got %lld of %lld body bytes after %.40s\n", body, want,
                 head.c_str());
    return 1;
  }
  return 0;
}
