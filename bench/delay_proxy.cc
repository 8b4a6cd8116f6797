// delay_proxy: a loopback TCP proxy that holds every chunk it forwards for a
// fixed time each way, so a loopback server looks like one a round trip of
// twice that away. For benchmarks only.
//
//   delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS [STATS_FILE]
//
// LISTEN_PORT 0 takes a free port. Prints "ready PORT" on standard output
// once listening; serves until SIGTERM or SIGINT, then writes
// {"connections": N, "requests": N, "targets": [...]} to STATS_FILE, where a
// request is a chunk from the client that begins with "GET " and the targets
// are those requests' targets in the order they arrived. The proxy accepts
// and connects on loopback at once: a TCP handshake costs no delay, only
// what is sent over the connection does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> gConnections{0};
std::mutex gTargetsMu;
std::vector<std::string> gTargets;  // of every request, as they arrived
volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

// One direction of a connection: what was read, each piece with the time
// it may be written.
struct Pipe {
  std::mutex Mu;
  std::condition_variable Cv;
  std::deque<std::pair<Clock::time_point, std::string>> Queue;
  bool Closed = false;
};

// Keeps the target of a chunk that begins a GET request. libcurl writes a
// request's head with one send and never pipelines, so one chunk begins at
// most one request.
void noteRequest(std::string_view chunk) {
  if (!chunk.starts_with("GET ")) return;
  chunk.remove_prefix(4);
  const std::string target(chunk.substr(0, chunk.find_first_of(" \r\n")));
  std::lock_guard<std::mutex> lock(gTargetsMu);
  gTargets.push_back(target);
}

// A JSON string of `s`, which is a request target: printable ASCII, with
// anything else written as a \u escape.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void writeStats(const char* path) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::perror("delay_proxy: stats");
    return;
  }
  std::lock_guard<std::mutex> lock(gTargetsMu);
  std::fprintf(f, "{\"connections\": %ld, \"requests\": %zu, \"targets\": [", gConnections.load(),
               gTargets.size());
  for (size_t i = 0; i < gTargets.size(); ++i) {
    std::fprintf(f, "%s%s", i == 0 ? "" : ", ", jsonString(gTargets[i]).c_str());
  }
  std::fprintf(f, "]}\n");
  std::fclose(f);
}

void reader(int from, Pipe* pipe, std::chrono::milliseconds delay, bool countRequests) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buf.data(), buf.size());
    std::lock_guard<std::mutex> lock(pipe->Mu);
    if (n <= 0) {
      pipe->Closed = true;
      pipe->Cv.notify_all();
      return;
    }
    if (countRequests) noteRequest(std::string_view(buf.data(), static_cast<size_t>(n)));
    pipe->Queue.emplace_back(Clock::now() + delay, std::string(buf.data(), static_cast<size_t>(n)));
    pipe->Cv.notify_all();
  }
}

void writer(int to, Pipe* pipe) {
  for (;;) {
    std::pair<Clock::time_point, std::string> piece;
    {
      std::unique_lock<std::mutex> lock(pipe->Mu);
      pipe->Cv.wait(lock, [pipe] { return !pipe->Queue.empty() || pipe->Closed; });
      if (pipe->Queue.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      piece = std::move(pipe->Queue.front());
      pipe->Queue.pop_front();
    }
    std::this_thread::sleep_until(piece.first);
    size_t off = 0;
    while (off < piece.second.size()) {
      const ssize_t n = write(to, piece.second.data() + off, piece.second.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
}

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void serve(int client, int targetPort, std::chrono::milliseconds delay) {
  const int server = connectTo(targetPort);
  if (server < 0) {
    close(client);
    return;
  }
  Pipe up, down;
  std::thread t1(reader, client, &up, delay, true);
  std::thread t2(writer, server, &up);
  std::thread t3(reader, server, &down, delay, false);
  std::thread t4(writer, client, &down);
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  close(client);
  close(server);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS [STATS_FILE]\n");
    return 2;
  }
  const int listenPort = std::atoi(argv[1]);
  const int targetPort = std::atoi(argv[2]);
  const std::chrono::milliseconds delay(std::atoi(argv[3]));
  const char* stats = argc > 4 ? argv[4] : nullptr;

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listenPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 64) != 0) {
    std::perror("delay_proxy: listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("ready %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  // The signals stay blocked but while this thread waits for a connection,
  // so that none can come between its look at gStop and the wait (and be
  // lost to it), and the connections' threads never take them.
  sigset_t stopSignals, waiting;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);
  while (!gStop) {
    pollfd ready{lfd, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &waiting) <= 0) continue;  // a signal, or a transient failure
    const int c = accept(lfd, nullptr, nullptr);
    if (c < 0) continue;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++gConnections;
    std::thread(serve, c, targetPort, delay).detach();
  }
  if (stats != nullptr) writeStats(stats);
  return 0;
}
