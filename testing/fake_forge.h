// FakeForge: a loopback HTTP(S) server that stands in for the forge in tests.
//
// It listens on 127.0.0.1 at a free port (localhost reaches it too, which
// makes a second host name for redirect tests), serves on its own threads
// from construction to destruction, answers the routes a test registers and
// records every request it receives.
//
//   testing::FakeForge forge;
//   forge.On("/api/v1/repos/o/r/actions/tasks?limit=30&page=1",
//            {{.Body = testing::TaskListJSON({task})}});
//   auto client = gitea::Client::New(forge.URL(), "o", "");
//   ... client.Tasks("r", 30) ...
//   EXPECT_EQ(forge.Requests().at(0).Target, "/api/v1/...");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gitea/records.h"
#include "testing/gzip.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testing {

// One answer to one request. Fields combine: a gzip body may also stall.
struct Answer {
  int Status = 200;
  // Sent as the reason phrase instead of the standard one. Plain HTTP only:
  // the answer is then written straight to the socket and the connection is
  // closed after it (no gzip, stall, truncation or chunking).
  std::string Reason{};
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string ContentType = "application/json";
  std::string Body{};
  bool Gzip = false;  // Body sent gzip-compressed with Content-Encoding: gzip
  // Sets the Location header. "{base}" and "{localhost}" in it become the
  // forge's URL by 127.0.0.1 and by localhost.
  std::string Location{};
  // Held back this long before anything of it is sent, so that answers to
  // requests sent together can arrive in an order the test chooses.
  std::chrono::milliseconds Delay{0};
  std::optional<size_t> StallAfter{};     // send this many body bytes, then hang
  std::chrono::milliseconds StallFor{0};  // for this long (0: until the forge stops), then go on
  std::optional<size_t> TruncateAfter{};  // promise the whole body, send this much, close
  bool Chunked = false;                   // chunked transfer encoding, no Content-Length
  // Replaces Body with this many bytes of BigBody's lines, made piece by
  // piece as they are sent, so even a gigabyte costs the forge no memory.
  // Not with Gzip.
  std::optional<size_t> Generated{};
  // With TruncateAfter: end the connection with a TCP reset instead of a
  // close. Plain HTTP only.
  bool Reset = false;
};

// A request as received: method (every method is received and recorded),
// raw target (path and query exactly as sent, escapes intact), headers in
// arrival order, the client's port and the body.
struct Request {
  std::string Method;
  std::string Target;
  std::vector<std::pair<std::string, std::string>> Headers;
  int RemotePort = 0;
  std::string Body{};

  bool HasHeader(std::string_view name) const;      // name compared ignoring case
  std::string Header(std::string_view name) const;  // the first value, or ""
};

struct Options {
  // Both set: serve HTTPS with this certificate and key (PEM files).
  std::string CertFile{};
  std::string KeyFile{};
  int Port = 0;  // 0: a free port
};

class FakeForge {
 public:
  // A client with many requests in flight over HTTP/1.1 keeps a connection
  // open for each; one beyond this many waits until another closes.
  static constexpr size_t kWorkers = 32;

  explicit FakeForge(Options options = {});
  ~FakeForge();  // stops serving; stalled answers are cut off
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  // False when the server could not start (bad certificate, port taken).
  bool Running() const { return port_ > 0; }

  // Stops serving as a server's process ends: stalled answers and every
  // connection kept alive are cut off, and new ones are refused. The routes, handlers,
  // holds and requests recorded stay, and a route's answers go on where
  // they were.
  void Stop();
  // Serves again after Stop, on the same port: a forge restarted. False
  // when the port could not be taken again.
  bool Restart();
  // "http://127.0.0.1:PORT" (or https), no trailing slash.
  std::string URL() const;
  // The same server named by localhost: another host to the client.
  std::string LocalhostURL() const;
  int Port() const { return port_; }

  // Answers requests for `target` (path and query as the client sends them)
  // with `answers` in turn, one per request; the last one repeats. Targets
  // nobody registered get 404. May be called while serving. An answer is
  // sent whole whatever Range the request asks: a server that ignores it.
  void On(std::string target, std::vector<Answer> answers);

  // Offers every request to `handler` before the routes of On: an answer it
  // returns is sent, nullopt leaves the request to them. Handlers are asked
  // in the order they were added, one request at a time. May be called
  // while serving.
  using Handler = std::function<std::optional<Answer>(const Request&)>;
  void Serve(Handler handler);

  // Holds back the answer to every request whose target starts with
  // `prefix` by `d`, whoever makes it: a route of On, a handler (ServeGitea)
  // or the forge's own 404. Where several prefixes match, the longest
  // decides; an Answer's own Delay comes on top. May be called while serving.
  void Hold(std::string prefix, std::chrono::milliseconds d);

  std::vector<Request> Requests() const;
  // The targets (path and query) of the requests so far, in order.
  std::vector<std::string> Targets() const;
  // How many requests so far had exactly `target`.
  size_t Asked(std::string_view target) const;
  // Accepted TCP connections so far. Each is served on a thread of its own
  // for as long as it is kept alive, by up to kWorkers at once.
  size_t Connections() const { return connections_->load(); }
  // Body bytes written to sockets so far, over all answers. The counter
  // outlives the forge: destroying the forge waits for every answer to end,
  // so a test can stop it first and then read the total.
  std::shared_ptr<const std::atomic<size_t>> BodyBytesSent() const { return bodyBytes_; }

 private:
  struct Route {
    std::vector<std::shared_ptr<const Answer>> Answers;
    size_t Next = 0;
  };
  std::shared_ptr<const Answer> next(const std::string& target);
  // The hold of the longest prefix of `target`; zero without one. mu_ held.
  std::chrono::milliseconds holdFor(const std::string& target) const;
  void handle(const httplib::Request& req, httplib::Response& res);
  // Waits `d` (zero: forever) or until the forge stops; false when it stopped.
  bool wait(std::chrono::milliseconds d);

  // Makes the server and serves on `port` (0: a free one); the port, or 0
  // when it could not start.
  int serve(int port);
  // Stops serving; `cut` ends the connections kept alive at once rather
  // than at the workers' keep-alive time-out, and answers under way with
  // them.
  void stop(bool cut);

  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<std::atomic<size_t>> connections_;
  std::shared_ptr<std::atomic<size_t>> bodyBytes_;
  Options options_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Handler> handlers_;
  std::map<std::string, std::chrono::milliseconds> holds_;
  std::mutex handlerMu_;  // held while a handler runs, so that they see one request at a time
  std::vector<Request> requests_;
};

// Answers every request for `path` (a target without its query) with
// `answer`, whatever the query asks: a server, or a proxy before one, that
// ignores the page and answers the same one every time.
void ServeIgnoringQuery(FakeForge& forge, std::string path, Answer answer);

// The task-list answer {"workflow_runs": [...]} for these tasks, in this
// order; zero times are written as null.
std::string TaskListJSON(const std::vector<gitea::Task>& tasks);
// The release-list answer: a JSON array of these releases.
std::string ReleasesJSON(const std::vector<gitea::Release>& releases);
// `size` bytes of numbered text lines, the same every time.
std::string BigBody(size_t size);
// Bytes [offset, offset + n) of BigBody(offset + n), made without the rest.
std::string BigBodyPart(size_t offset, size_t n);

// A throwaway certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl command in `dir`. Empty
// names on failure.
struct TestPKI {
  std::string CAFile;
  std::string CertFile{};
  std::string KeyFile{};
};
TestPKI MakeTestPKI(const std::string& dir);

}  // namespace testing
