// bench_server: the loopback HTTP/1.1 server scripts/bench.sh measures
// against. Every answer is built in memory before it listens and goes out
// with one send, so a client reading from it waits on the kernel, not on the
// server.
//
//   bench_server [--port N] [--stats FILE] SCENARIO.json
//
// The scenario is the part of runhound-forge's format the benchmarks use:
//
//   {"routes": {"/api/v1/repos/hound/app/actions/tasks?limit=30&page=1": [
//     {"json": {"workflow_runs": []}}]}}
//
// Each request target (path and query as sent) has a list of answers, given
// in turn and the last one repeating. Answer keys: json (any value, sent as
// its text), body (text), generated (a byte count of numbered log lines),
// content_type. Every answer is a 200 with a Content-Length, or for a
// request with one range ("Range: bytes=a-b", "a-" or "-n") a 206 of that
// range with its Content-Range, or a 416 with "bytes */<size>" for a range
// past the end, as Go's http.ServeContent answers (Gitea's log routes); an unknown
// target gets a 404, any method but GET a 405. An HTTP/1.1 connection stays
// open until the client closes it or sends "Connection: close".
//
// The base URL goes to the first line of standard output; the server serves
// until SIGTERM or SIGINT. With --stats it then writes what it saw to FILE:
// {"connections": N, "requests": N, "body_bytes": N}.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// One answer as it goes on the wire: status line, headers and body.
struct Answer {
  std::string Wire;
  size_t BodySize = 0;
  std::string ContentType;  // for the ranges of it
};

struct Route {
  std::vector<Answer> Answers;
  size_t Next = 0;  // the answer the next request gets
};

std::map<std::string, Route, std::less<>> theRoutes;
std::mutex theRoutesMutex;
std::atomic<size_t> theConnections{0}, theRequests{0}, theBodyBytes{0};

// `n` bytes of numbered lines, the kind of text a job log is.
std::string logLines(size_t n) {
  std::string out;
  out.reserve(n + 80);
  char line[80];
  for (size_t k = 1; out.size() < n; ++k) {
    const int len = std::snprintf(line, sizeof line,
                                  "line %09zu: the quick brown fox jumps over the lazy dog\n", k);
    out.append(line, static_cast<size_t>(len));
  }
  out.resize(n);
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Answer wireAnswer(std::string_view status, std::string_view contentType, std::string_view body) {
  Answer a;
  a.Wire = "HTTP/1.1 ";
  a.Wire += status;
  a.Wire += "\r\nContent-Type: ";
  a.Wire += contentType;
  a.Wire += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  a.Wire.reserve(a.Wire.size() + body.size());
  a.Wire += body;
  a.BodySize = body.size();
  a.ContentType = std::string(contentType);
  return a;
}

// The value of header `name` (lower case) in a request head, or "".
std::string headerOf(std::string_view head, std::string_view name) {
  size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && lowered(line.substr(0, colon)) == name) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    start = end;
  }
  return "";
}

// Sends bytes `range` of answer `a`'s body, as ServeContent would; false
// when the connection failed. Returns the body bytes sent in *sent.
bool sendRange(int fd, const Answer& a, const std::string& range, size_t* sent) {
  const size_t size = a.BodySize;
  const std::string_view body = std::string_view(a.Wire).substr(a.Wire.size() - size);
  const size_t dash = range.find('-');
  *sent = 0;
  if (!range.starts_with("bytes=") || dash == std::string::npos) {
    return sendAll(
        fd,
        wireAnswer("416 Requested Range Not Satisfiable", "text/plain", "invalid range\n").Wire);
  }
  const std::string from = range.substr(6, dash - 6), to = range.substr(dash + 1);
  size_t start = 0, length = 0;
  if (from.empty()) {
    const size_t n = std::min<size_t>(std::strtoull(to.c_str(), nullptr, 10), size);
    start = size - n;
    length = n;
  } else {
    start = std::strtoull(from.c_str(), nullptr, 10);
    if (start >= size) {
      Answer past = wireAnswer("416 Requested Range Not Satisfiable", "text/plain",
                               "invalid range: failed to overlap\n");
      past.Wire.insert(past.Wire.find("\r\n") + 2,
                       "Content-Range: bytes */" + std::to_string(size) + "\r\n");
      return sendAll(fd, past.Wire);
    }
    const size_t last =
        to.empty() ? size - 1 : std::min<size_t>(std::strtoull(to.c_str(), nullptr, 10), size - 1);
    length = last - start + 1;
  }
  std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Type: " + a.ContentType +
                     "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                     std::to_string(start + length - 1) + "/" + std::to_string(size) +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  head.append(body.substr(start, length));
  *sent = length;
  return sendAll(fd, head);
}

// The routes of the scenario at `path`; false with *err set on a bad file.
bool loadScenario(const std::string& path, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    *err = "cannot read " + path;
    return false;
  }
  const json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("routes") ||
      !doc["routes"].is_object()) {
    *err = path + ": want a JSON object with a \"routes\" object";
    return false;
  }
  try {
    for (const auto& [target, list] : doc["routes"].items()) {
      Route route;
      for (const json& j : list.is_array() ? list : json::array({list})) {
        std::string body = j.value("body", "");
        std::string contentType = "text/plain; charset=utf-8";
        if (j.contains("json")) {
          body = j["json"].dump();
          contentType = "application/json;charset=utf-8";
        }
        if (j.contains("generated")) body = logLines(j["generated"].get<size_t>());
        contentType = j.value("content_type", contentType);
        route.Answers.push_back(wireAnswer("200 OK", contentType, body));
      }
      if (route.Answers.empty()) {
        *err = path + ": route " + target + " has no answers";
        return false;
      }
      theRoutes.emplace(target, std::move(route));
    }
  } catch (const json::exception& e) {
    *err = path + ": " + e.what();
    return false;
  }
  return true;
}

// Whether a request head asks for the connection to be closed after it.
bool asksToClose(std::string_view head) {
  size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = lowered(head.substr(start, end - start));
    if (line.starts_with("connection:") && line.find("close") != std::string::npos) return true;
    start = end;
  }
  return false;
}

// Answers one request head (request line and headers, without the blank
// line); false when the connection is to be closed.
bool answer(int fd, std::string_view head) {
  theRequests++;
  const size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1 || line.substr(0, sp1) != "GET") {
    static const Answer refused = wireAnswer("405 Method Not Allowed", "text/plain", "GET only\n");
    sendAll(fd, refused.Wire);
    return false;
  }
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const bool keepAlive = line.substr(sp2 + 1) == "HTTP/1.1" && !asksToClose(head);
  const Answer* a = nullptr;
  {
    std::lock_guard<std::mutex> lock(theRoutesMutex);
    if (auto it = theRoutes.find(target); it != theRoutes.end()) {
      Route& r = it->second;
      a = &r.Answers[r.Next];
      if (r.Next + 1 < r.Answers.size()) r.Next++;
    }
  }
  static const Answer missing = wireAnswer("404 Not Found", "text/plain", "404 page not found\n");
  if (a == nullptr) a = &missing;
  if (const std::string range = headerOf(head, "range"); !range.empty() && a != &missing) {
    size_t sent = 0;
    if (!sendRange(fd, *a, range, &sent)) return false;
    theBodyBytes += sent;
    return keepAlive;
  }
  if (!sendAll(fd, a->Wire)) return false;
  theBodyBytes += a->BodySize;
  return keepAlive;
}

void serve(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  char buf[16384];
  for (;;) {
    const size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      const bool more = answer(fd, std::string_view(pending).substr(0, end));
      pending.erase(0, end + 4);
      if (!more) break;
      continue;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

int usage() {
  std::cerr << "usage: bench_server [--port N] [--stats FILE] SCENARIO.json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string scenario, stats;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--stats" && hasValue) {
      stats = argv[++i];
    } else if (scenario.empty() && !arg.starts_with("-")) {
      scenario = arg;
    } else {
      return usage();
    }
  }
  if (scenario.empty()) return usage();
  std::string err;
  if (!loadScenario(scenario, &err)) {
    std::cerr << "bench_server: " << err << "\n";
    return 1;
  }

  // The serving threads inherit this mask, so only sigwait sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::cerr << "bench_server: cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  std::thread([listener] {
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      theConnections++;
      std::thread(serve, fd).detach();
    }
  }).detach();
  std::cout << "http://127.0.0.1:" << ntohs(addr.sin_port) << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  int status = 0;
  if (!stats.empty()) {
    std::ofstream out(stats);
    out << json{{"connections", theConnections.load()},
                {"requests", theRequests.load()},
                {"body_bytes", theBodyBytes.load()}}
        << "\n";
    out.close();
    if (!out) {
      std::cerr << "bench_server: cannot write " << stats << "\n";
      status = 1;
    }
  }
  // The serving threads may still be blocked in recv: end without running
  // destructors under them.
  std::_Exit(status);
}
