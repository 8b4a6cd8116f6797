// The loopback test forge on cpp-httplib, and its JSON and TLS helpers.
#include "testing/fake_forge.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace testing {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the connections the accept loop hands to its workers: httplib
// queues one task per accepted socket, and a worker keeps it until the
// connection ends.
class CountingPool : public httplib::ThreadPool {
 public:
  explicit CountingPool(std::shared_ptr<std::atomic<size_t>> count)
      : ThreadPool(FakeForge::kWorkers), count_(std::move(count)) {}
  void enqueue(std::function<void()> fn) override {
    ++*count_;
    ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
};

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The descriptor of this process that `matches`, or -1.
int findFD(const std::function<bool(int fd)>& matches) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (matches(fd)) found = fd;
  }
  closedir(dir);
  return found;
}

// httplib always writes its own reason phrase, so an answer with another
// one is written by hand on the request's socket, found by its two ports.
int findSocket(int localPort, int remotePort) {
  return findFD([localPort, remotePort](int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t localLen = sizeof local, remoteLen = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0) return false;
    return portOf(local) == localPort && portOf(remote) == remotePort;
  });
}

// httplib listens with a backlog of 5 and has no setting for it: a client
// that opens more connections at once than the accept loop has taken would
// see the further ones dropped and tried again a second later. Listening
// again on the bound socket only lengthens its queue.
void widenBacklog(int port) {
  const int fd = findFD([port](int candidate) {
    int accepting = 0;
    socklen_t len = sizeof accepting;
    if (getsockopt(candidate, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) {
      return false;
    }
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    return getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localLen) == 0 &&
           portOf(local) == port;
  });
  if (fd >= 0) listen(fd, SOMAXCONN);
}

// Shuts down every connection accepted on `port`: a server's sockets of
// that local port with a peer. Workers waiting on a kept-alive connection
// see it end at once instead of at their keep-alive time-out, as they
// would were the server's process gone.
void cutConnections(int port) {
  (void)findFD([port](int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t localLen = sizeof local, remoteLen = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0) return false;
    if (portOf(local) == port) shutdown(fd, SHUT_RDWR);
    return false;
  });
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

nlohmann::json timeJSON(const base::Time& t) {
  if (t.IsZero()) return nullptr;
  return t.RFC3339();
}

}  // namespace

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() &&
           strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return "";
}

FakeForge::FakeForge(Options options)
    : connections_(std::make_shared<std::atomic<size_t>>(0)),
      bodyBytes_(std::make_shared<std::atomic<size_t>>(0)),
      options_(std::move(options)) {
  tls_ = !options_.CertFile.empty() && !options_.KeyFile.empty();
  port_ = serve(options_.Port);
}

int FakeForge::serve(int port) {
  if (tls_) {
    server_ =
        std::make_unique<httplib::SSLServer>(options_.CertFile.c_str(), options_.KeyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) return 0;
  std::shared_ptr<std::atomic<size_t>> count = connections_;
  server_->new_task_queue = [count] { return new CountingPool(count); };
  server_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; with Nagle on they would
  // wait for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Every other method is recorded and offered to the handlers too, so a
  // test sees whatever a client sends.
  const auto other = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
  };
  server_->Post(".*", other);
  server_->Put(".*", other);
  server_->Patch(".*", other);
  server_->Delete(".*", other);
  server_->Options(".*", other);
  int bound = 0;
  if (port > 0) {
    if (server_->bind_to_port("127.0.0.1", port)) bound = port;
  } else {
    bound = server_->bind_to_any_port("127.0.0.1");
  }
  if (bound <= 0) return 0;
  widenBacklog(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the loop runs, so wait for it here.
  while (!server_->is_running()) std::this_thread::yield();
  return bound;
}

FakeForge::~FakeForge() { stop(false); }

void FakeForge::Stop() { stop(true); }

void FakeForge::stop(bool cut) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    if (cut) cutConnections(port_);
    thread_.join();
  }
}

bool FakeForge::Restart() {
  if (port_ <= 0 || thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
  }
  return serve(port_) == port_;
}

std::string FakeForge::URL() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string FakeForge::LocalhostURL() const {
  return (tls_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_);
}

void FakeForge::On(std::string target, std::vector<Answer> answers) {
  Route route;
  for (Answer& a : answers) route.Answers.push_back(std::make_shared<const Answer>(std::move(a)));
  std::lock_guard<std::mutex> lock(mu_);
  routes_[std::move(target)] = std::move(route);
}

void FakeForge::Serve(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.push_back(std::move(handler));
}

void FakeForge::Hold(std::string prefix, std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  holds_[std::move(prefix)] = d;
}

std::chrono::milliseconds FakeForge::holdFor(const std::string& target) const {
  // The prefixes of one target are prefixes of one another, so the map's
  // order puts the longest last.
  std::chrono::milliseconds d{0};
  for (const auto& [prefix, hold] : holds_) {
    if (target.starts_with(prefix)) d = hold;
  }
  return d;
}

std::vector<Request> FakeForge::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> FakeForge::Targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const Request& r : requests_) out.push_back(r.Target);
  return out;
}

size_t FakeForge::Asked(std::string_view target) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Request& r : requests_) n += r.Target == target ? 1 : 0;
  return n;
}

std::shared_ptr<const Answer> FakeForge::next(const std::string& target) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = routes_.find(target);
  if (it == routes_.end() || it->second.Answers.empty()) return nullptr;
  Route& route = it->second;
  std::shared_ptr<const Answer> a = route.Answers[std::min(route.Next, route.Answers.size() - 1)];
  ++route.Next;
  return a;
}

bool FakeForge::wait(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  if (d.count() == 0) {
    stopped_cv_.wait(lock, [this] { return stopping_; });
  } else {
    stopped_cv_.wait_for(lock, d, [this] { return stopping_; });
  }
  return !stopping_;
}

void FakeForge::handle(const httplib::Request& req, httplib::Response& res) {
  Request rec{req.method, req.target, {}, req.remote_port, req.body};
  for (const auto& [key, value] : req.headers) rec.Headers.emplace_back(key, value);
  std::vector<Handler> handlers;
  std::chrono::milliseconds hold{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(rec);
    handlers = handlers_;
    hold = holdFor(req.target);
  }
  // httplib gzips compressible answers (chunked ones and its own bodies)
  // by itself when the client accepts gzip, on top of an Answer's own gzip.
  // The forge sends the bytes its Answer says, so the offer goes; the
  // request is httplib's own object, handed over as const.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  // httplib would cut a body to the Range asked by itself too; an Answer
  // is sent as it is, and a handler that honours Range (as ServeGitea's log
  // routes do) reads it from the request recorded.
  const_cast<httplib::Request&>(req).headers.erase("Range");
  const_cast<httplib::Request&>(req).ranges.clear();

  std::shared_ptr<const Answer> a;
  {
    std::lock_guard<std::mutex> lock(handlerMu_);
    for (const Handler& h : handlers) {
      if (std::optional<Answer> answer = h(rec)) {
        a = std::make_shared<const Answer>(std::move(*answer));
        break;
      }
    }
  }
  if (a == nullptr) a = next(req.target);
  if (a != nullptr) hold += a->Delay;
  if (hold.count() > 0 && !wait(hold)) return;
  if (a == nullptr) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }

  auto payload = std::make_shared<const std::string>(a->Gzip ? Gzip(a->Body) : a->Body);
  std::string location =
      replaceAll(replaceAll(a->Location, "{base}", URL()), "{localhost}", LocalhostURL());

  if (!a->Reason.empty() && !tls_) {
    int fd = findSocket(req.local_port, req.remote_port);
    if (fd >= 0) {
      std::string raw = "HTTP/1.1 " + std::to_string(a->Status) + " " + a->Reason + "\r\n";
      raw += "Content-Type: " + a->ContentType + "\r\n";
      raw += "Content-Length: " + std::to_string(payload->size()) + "\r\n";
      if (a->Gzip) raw += "Content-Encoding: gzip\r\n";
      if (!location.empty()) raw += "Location: " + location + "\r\n";
      for (const auto& [key, value] : a->Headers) raw += key + ": " + value + "\r\n";
      raw += "Connection: close\r\n\r\n" + *payload;
      sendAll(fd, raw);
      // httplib's own answer then fails on the closed socket and it drops
      // the connection.
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }

  res.status = a->Status;
  for (const auto& [key, value] : a->Headers) res.set_header(key, value);
  if (!location.empty()) res.set_header("Location", location);
  if (a->Gzip) res.set_header("Content-Encoding", "gzip");
  const size_t size = a->Generated ? *a->Generated : payload->size();
  if (size == 0 && !a->Chunked) {
    res.set_content("", a->ContentType);
    return;
  }

  // Writes the body from `offset` on, honouring stall and truncation; a
  // false return makes httplib drop the connection.
  std::shared_ptr<std::atomic<size_t>> sent = bodyBytes_;
  const bool reset = a->Reset && !tls_;
  const int localPort = req.local_port, remotePort = req.remote_port;
  auto provide = [this, a, payload, size, sent, reset, localPort, remotePort](
                     size_t offset, httplib::DataSink& sink) {
    size_t end = size;
    if (a->TruncateAfter) end = std::min(end, *a->TruncateAfter);
    if (offset >= end) {
      if (reset && a->TruncateAfter) {
        // Dissolving the association of a TCP socket aborts the connection
        // with a reset; the descriptor stays httplib's to close.
        int fd = findSocket(localPort, remotePort);
        sockaddr none{};
        none.sa_family = AF_UNSPEC;
        if (fd >= 0) connect(fd, &none, sizeof none);
      }
      return false;
    }
    if (a->StallAfter && offset == *a->StallAfter && !wait(a->StallFor)) return false;
    size_t stop = std::min(end, offset + (size_t{64} << 10));
    if (a->StallAfter && offset < *a->StallAfter) stop = std::min(stop, *a->StallAfter);
    bool ok = false;
    if (a->Generated) {
      const std::string part = BigBodyPart(offset, stop - offset);
      ok = sink.write(part.data(), part.size());
    } else {
      ok = sink.write(payload->data() + offset, stop - offset);
    }
    if (ok) *sent += stop - offset;
    return ok;
  };
  if (a->Chunked) {
    res.set_chunked_content_provider(a->ContentType,
                                     [size, provide](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= size) {
                                         sink.done();
                                         return true;
                                       }
                                       return provide(offset, sink);
                                     });
  } else {
    res.set_content_provider(size, a->ContentType,
                             [provide](size_t offset, size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }
}

void ServeIgnoringQuery(FakeForge& forge, std::string path, Answer answer) {
  forge.Serve([path = std::move(path),
               answer = std::move(answer)](const Request& req) -> std::optional<Answer> {
    if (std::string_view(req.Target).substr(0, req.Target.find('?')) != path) return std::nullopt;
    return answer;
  });
}

std::string TaskListJSON(const std::vector<gitea::Task>& tasks) {
  nlohmann::json runs = nlohmann::json::array();
  for (const gitea::Task& t : tasks) {
    runs.push_back({{"id", t.ID},
                    {"name", t.Name},
                    {"head_branch", t.HeadBranch},
                    {"head_sha", t.HeadSHA},
                    {"run_number", t.RunNumber},
                    {"event", t.Event},
                    {"status", t.Status},
                    {"display_title", t.DisplayTitle},
                    {"workflow_id", t.WorkflowID},
                    {"url", t.URL},
                    {"created_at", timeJSON(t.CreatedAt)},
                    {"updated_at", timeJSON(t.UpdatedAt)},
                    {"run_started_at", timeJSON(t.RunStartedAt)}});
  }
  return nlohmann::json{{"total_count", tasks.size()}, {"workflow_runs", runs}}.dump();
}

std::string ReleasesJSON(const std::vector<gitea::Release>& releases) {
  nlohmann::json out = nlohmann::json::array();
  for (const gitea::Release& r : releases) {
    nlohmann::json assets = nlohmann::json::array();
    for (const gitea::ReleaseAsset& a : r.Assets) {
      assets.push_back(
          {{"name", a.Name}, {"size", a.Size}, {"browser_download_url", a.DownloadURL}});
    }
    out.push_back({{"tag_name", r.TagName},
                   {"name", r.Name},
                   {"published_at", timeJSON(r.PublishedAt)},
                   {"assets", assets}});
  }
  return out.dump();
}

std::string BigBody(size_t size) { return BigBodyPart(0, size); }

std::string BigBodyPart(size_t offset, size_t n) {
  // Every line is this long up to line 999999999, so a part starts at a
  // known line: some 60 GB of text.
  constexpr size_t kLine = 60;
  const size_t first = offset / kLine;
  const size_t skip = offset - first * kLine;
  std::string out;
  out.reserve(skip + n + kLine);
  char line[80];
  for (size_t k = first + 1; out.size() < skip + n; ++k) {
    int len = std::snprintf(line, sizeof line,
                            "line %09zu: the quick brown fox jumps over the lazy dog\n", k);
    out.append(line, static_cast<size_t>(len));
  }
  out.resize(skip + n);
  out.erase(0, skip);
  return out;
}

TestPKI MakeTestPKI(const std::string& dir) {
  const std::string d = "'" + dir + "'";
  {
    std::ofstream ext(dir + "/server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:"
           "FALSE\n";
  }
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmds[] = {
      "openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 2 -subj /CN=runhound-test-ca",
      "openssl req" + key + " -keyout " + d + "/server.key -out " + d +
          "/server.csr -subj /CN=localhost",
      "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/server.ext",
  };
  for (const std::string& cmd : cmds) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return {};
  }
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace testing
