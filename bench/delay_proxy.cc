// delay_proxy: a loopback TCP proxy that holds every chunk it forwards for a
// fixed time each way, so a loopback server looks like one a round trip of
// twice that away. For benchmarks only.
//
//   delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS [STATS_FILE]
//
// Prints "ready" on standard output once listening; serves until SIGTERM or
// SIGINT, then writes {"connections": N, "requests": N} to STATS_FILE, where
// a request is a chunk from the client that begins with "GET ".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> gConnections{0};
std::atomic<long> gRequests{0};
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
    if (countRequests && n >= 4 && std::memcmp(buf.data(), "GET ", 4) == 0) ++gRequests;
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
  std::printf("ready\n");
  std::fflush(stdout);
  while (!gStop) {
    const int c = accept(lfd, nullptr, nullptr);
    if (c < 0) continue;  // a signal, or a transient failure
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++gConnections;
    std::thread(serve, c, targetPort, delay).detach();
  }
  if (stats != nullptr) {
    if (FILE* f = std::fopen(stats, "w")) {
      std::fprintf(f, "{\"connections\": %ld, \"requests\": %ld}\n", gConnections.load(),
                   gRequests.load());
      std::fclose(f);
    }
  }
  return 0;
}
