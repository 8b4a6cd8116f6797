// HTTPClient on libcurl: one reused handle, our own redirect loop.
#include "base/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>

#include "base/curl_refusal.h"
#include "base/format.h"
#include "base/gunzip.h"
#include "base/origin.h"
#include "base/text.h"

namespace base {
namespace {

// An option and its name, for Options::Set: the name goes into the failure of
// a libcurl that refuses the option.
#define RUNHOUND_CURL_OPTION(option) option, #option

// Sets options of one handle in turn and keeps the first refusal, after
// which no option is set. An older libcurl answers an option it does not
// know with an error; the request then fails naming the option rather than
// run without it.
class Options {
 public:
  explicit Options(CURL* c) : c_(c) {}
  template <class T>
  void Set(CURLoption option, std::string_view name, T value) {
    if (!err_) err_ = CurlRefusal(curl_easy_setopt(c_, option, value), name);
  }
  const Failure& Err() const { return err_; }

 private:
  CURL* c_;
  Failure err_;
};

// Initialises libcurl once per process; every later call returns the
// outcome of the first.
Failure initCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Failf("cannot initialise libcurl: %s", curl_easy_strerror(rc));
  return {};
}

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFreeAll {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SteadyClock = std::chrono::steady_clock;
using CurlPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFreeAll>;

constexpr int kMaxRedirects = 10;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The standard reason phrases, for protocols that send none (HTTP/2).
std::string_view reasonPhrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string_view trimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Whether an answer's body is gzip data we decode: as with Go's client, only
// the single coding "gzip"; any other Content-Encoding is left as it came.
bool isGzip(const Response& resp) {
  std::string_view coding = resp.Header("Content-Encoding");
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
    coding.remove_suffix(1);
  constexpr std::string_view kGzip = "gzip";
  return coding.size() == kGzip.size() &&
         strncasecmp(coding.data(), kGzip.data(), kGzip.size()) == 0;
}

// What the callbacks collect during one hop.
struct Hop {
  CURL* Curl = nullptr;
  BodyLimits Limits;
  Response Resp;
  size_t Cap = 0;
  bool InBody = false;   // the header block of the final answer has ended
  bool Stopped = false;  // we ended the transfer on purpose
  Failure Err;           // why a callback ended the transfer, when libcurl failed it
  // Set for a gzip body; it decodes into Resp.Body, or into the sink.
  std::optional<Gunzip> Gz;

  // Streaming: where a successful body goes, and whether this answer's does.
  const BodySink* Sink = nullptr;
  bool Streaming = false;
  Failure SinkErr;  // the sink's own failure, passed on as it is
  // The stall bound: bytes seen by the callbacks, the count and the time
  // when the progress callback last saw it change, and whether it gave up.
  Duration Stall;
  uint64_t Received = 0;
  uint64_t SeenReceived = 0;
  SteadyClock::time_point SeenAt;
  bool StalledOut = false;
  // The client's count of body bytes held and its bound of them (the held
  // limit), and what of the count is this hop's: its buffer's capacity,
  // given back when the hop goes, once the answer it read has been taken.
  size_t* Held = nullptr;
  size_t HeldLimit = 0;
  size_t Counted = 0;

  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
  ~Hop() {
    if (Held != nullptr) *Held -= Counted;
  }
};

// What the client's bound leaves for more of the body's buffer.
size_t spare(const Hop& hop) { return hop.HeldLimit - std::min(hop.HeldLimit, *hop.Held); }

// a + b, or the largest size where that would wrap: a client made without a
// held limit has all of it to spare.
size_t plus(size_t a, size_t b) {
  return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}

// Counts the body's buffer, as it is now, as this hop's part of what is held:
// the memory it took, none while the text fits in the string itself.
void count(Hop& hop) {
  static const size_t kInline = std::string().capacity();
  const size_t capacity = hop.Resp.Body.capacity() > kInline ? hop.Resp.Body.capacity() : 0;
  *hop.Held = *hop.Held - hop.Counted + capacity;
  hop.Counted = capacity;
}

// Called once per header line, the status line first; the empty line ends
// the block and fixes how much of the body is read.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t total = size * n;
  hop.Received += total;
  std::string_view line = trimLineEnd(std::string_view(data, total));
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim 1xx one): start over.
    hop.Resp = Response();
    count(hop);
    hop.InBody = false;
    hop.Gz.reset();
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    std::string_view reason = code.size() < rest.size() ? rest.substr(code.size() + 1) : "";
    while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
    hop.Resp.Status = std::strtol(std::string(code).c_str(), nullptr, 10);
    if (reason.empty()) reason = reasonPhrase(hop.Resp.Status);
    hop.Resp.StatusLine = std::string(code);
    if (!reason.empty()) hop.Resp.StatusLine.append(" ").append(reason);
    return total;
  }
  if (hop.InBody) return total;  // trailers
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      hop.Resp.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return total;
  }
  if (hop.Resp.Status < 200) return total;  // end of an interim answer
  hop.InBody = true;
  const long status = hop.Resp.Status;
  if (hop.Sink != nullptr && status < 300) {
    hop.SinkErr = hop.Sink->Head(hop.Resp);
    if (hop.SinkErr) {
      hop.Stopped = true;
      return 0;
    }
    hop.Streaming = true;
    if (isGzip(hop.Resp)) hop.Gz.emplace();
    return total;
  }
  hop.Cap = status < 300    ? hop.Limits.Success
            : status == 404 ? hop.Limits.NotFound
                            : hop.Limits.Refusal;
  if (hop.Cap == 0) {
    hop.Stopped = true;
    return 0;  // not a byte of the body is wanted: end the transfer here
  }
  if (isGzip(hop.Resp)) hop.Gz.emplace();
  // Sized once from Content-Length, so a large body is not copied on growth.
  // Of a gzip body that is the compressed size, as a rule less than the
  // text; keep() grows the buffer from there.
  curl_off_t length = -1;
  hop.Err = CurlRefusal(curl_easy_getinfo(hop.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length),
                        "CURLINFO_CONTENT_LENGTH_DOWNLOAD_T");
  if (hop.Err) return 0;
  if (length > 0) {
    hop.Resp.Body.reserve(std::min({static_cast<size_t>(length), hop.Cap, spare(hop)}));
    count(hop);
  }
  return total;
}

// Appends what fits under the cap, and under the client's bound, of `text`;
// false once the body goes on past either. The buffer grows by doubling as
// appending would, but never past them.
bool keep(Hop& hop, std::string_view text) {
  std::string& body = hop.Resp.Body;
  const size_t unused = body.capacity() - body.size();
  const size_t room = std::min(hop.Cap - std::min(hop.Cap, body.size()), plus(unused, spare(hop)));
  const size_t take = std::min(room, text.size());
  if (body.size() + take > body.capacity()) {
    // Into a fresh buffer: reserve() on a full one may double past the cap.
    std::string grown;
    grown.reserve(std::min({std::max(body.size() + take, 2 * body.capacity()), hop.Cap,
                            plus(body.capacity(), spare(hop))}));
    grown.append(body);
    body.swap(grown);
    count(hop);
  }
  body.append(text.data(), take);
  if (text.size() > room) {
    hop.Resp.Truncated = true;
    hop.Stopped = true;
    return false;
  }
  return true;
}

// Hands text to the sink; false once it failed.
bool deliver(Hop& hop, std::string_view text) {
  hop.SinkErr = hop.Sink->Body(text);
  if (!hop.SinkErr) return true;
  hop.Stopped = true;
  return false;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t total = size * n;
  hop.Received += total;
  const std::string_view bytes(data, total);
  if (hop.Streaming && !hop.Gz) return deliver(hop, bytes) ? total : 0;
  if (!hop.Gz) return keep(hop, bytes) ? total : 0;  // 0 at the cap: end the transfer
  // Bad gzip data ends the transfer too; perform() reports it.
  const Failure bad = hop.Gz->Write(bytes, [&hop](std::string_view text) {
    return hop.Streaming ? deliver(hop, text) : keep(hop, text);
  });
  if (bad) hop.Stopped = true;
  return hop.Stopped ? 0 : total;
}

// libcurl's progress callback, called often while bytes flow and about once
// a second while none do: ends a streamed transfer that has received nothing
// for the stall time. The time is taken when the count is seen to change,
// after the callbacks that took the bytes returned, so a sink slow to write
// (a reader of our output that does not keep up) is not a stall.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Hop& hop = *static_cast<Hop*>(user);
  const SteadyClock::time_point now = SteadyClock::now();
  if (hop.Received != hop.SeenReceived) {
    hop.SeenReceived = hop.Received;
    hop.SeenAt = now;
    return 0;
  }
  if (now - hop.SeenAt < std::chrono::nanoseconds(hop.Stall.Nanos())) return 0;
  hop.StalledOut = true;
  return 1;
}

}  // namespace

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

namespace {

// No failure for CURLM_OK; otherwise "libcurl refused <what>: <its text>",
// as CurlRefusal words an easy handle's codes.
Failure CurlMultiRefusal(CURLMcode code, std::string_view what) {
  if (code == CURLM_OK) return {};
  return Failf("libcurl refused %s: %s", what, curl_multi_strerror(code));
}

// One request and the redirects it leads to, from Start to Finish. Its
// address stays put while libcurl holds its handle (CURLOPT_PRIVATE).
struct Transfer {
  CurlPtr Easy;  // while it runs or waits to be taken back into the pool
  char Error[CURL_ERROR_SIZE] = {};
  std::string URL;  // of the hop under way
  std::string Authorization;
  Origin First;
  bool WithAuth = true;  // the authorization goes along on this hop
  int Redirects = 0;
  BodyLimits Limits;
  const BodySink* Sink = nullptr;
  std::string Range;                 // the bytes asked ("a-b"), "" for the whole body
  Method Verb = Method::kGet;        // of the hop under way
  SteadyClock::time_point Deadline;  // of a Get; a Stream has the stall bound
  bool BudgetBound = false;          // the deadline is the budget's
  SlistPtr Headers;
  std::unique_ptr<Hop> Current;  // what the callbacks collect of the hop under way
  bool Added = false;            // in the multi handle
  bool Done = false;
  bool TimedOut = false;  // ended at its time-out
  Result<Response> Outcome;
};

struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;

// Connections one server gets at most at once. Over HTTP/1.1 each request in
// flight needs its own; over HTTP/2 they share one. The rest wait in turn:
// a burst of up to two dozen requests goes out in one round trip.
constexpr long kMaxHostConnections = 24;

// Whether libcurl's `rc` ended a transfer on the way to or from the server
// (Failure::InTransit): no connection, one cut or reset, nothing answered,
// or the request's own time-out; one the budget cut short has spent the
// time there was, and is no such failure.
bool inTransit(CURLcode rc, bool budgetBound) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return !budgetBound;
    default:
      return false;
  }
}

}  // namespace

struct HTTPClient::Impl {
  Duration Timeout;
  Duration Stall;
  size_t Held = 0;       // body bytes the transfers hold, read or being read
  size_t HeldLimit = 0;  // the bound of Held
  std::optional<SteadyClock::time_point> Budget;  // when the budget ends, if set
  bool BudgetSpent = false;
  std::string CAFile;  // SSL_CERT_FILE when the client was made, or ""
  std::string CAPath;  // SSL_CERT_DIR likewise
  // Every transfer goes through the one multi handle, whose connections
  // all of them share; handles of finished transfers wait in the pool.
  MultiPtr Multi;
  std::vector<CurlPtr> Pool;
  std::map<Ticket, std::unique_ptr<Transfer>> Transfers;
  Ticket Next = 1;

  ~Impl();
  // Sets up libcurl and the multi handle, unless done before.
  Failure start(std::string_view url);
  // A handle from the pool, or a new one with the options every request
  // shares.
  Result<CurlPtr> acquire(std::string_view url);
  Failure setCommonOptions(CURL* c);
  // Sends the transfer's current hop, or makes the transfer Done with the
  // failure that kept it from going out.
  void beginHop(Transfer& t);
  // Judges a hop libcurl has finished with `rc`: the transfer is Done, or
  // its next hop (a redirect followed) is under way.
  void endHop(Transfer& t, CURLcode rc);
  void finish(Transfer& t, Result<Response> outcome);
  // Moves every transfer on until `t` is Done.
  void driveUntil(const Transfer& t);
  // Takes a transfer's handle out of the multi handle.
  void detach(Transfer& t);
};

HTTPClient::HTTPClient(Duration timeout, Duration stall, size_t heldLimit)
    : impl_(std::make_unique<Impl>()) {
  impl_->Timeout = timeout;
  impl_->Stall = stall;
  impl_->HeldLimit = heldLimit;
  // As command-line tools do, SSL_CERT_FILE and SSL_CERT_DIR name the trust
  // store when set; otherwise libcurl uses the system's.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) impl_->CAFile = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr) impl_->CAPath = dir;
}

HTTPClient::~HTTPClient() = default;

HTTPClient::Impl::~Impl() {
  // libcurl wants every handle out of the multi handle before it goes.
  for (auto& [ticket, t] : Transfers) detach(*t);
  Transfers.clear();
  Pool.clear();
  Multi.reset();
}

Failure HTTPClient::Impl::start(std::string_view url) {
  if (Multi) return {};
  if (Failure err = initCurl()) return Failf("Get %q: %w", RedactURL(url), err);
  MultiPtr multi(curl_multi_init());
  if (!multi) return Failf("Get %q: cannot start an HTTP request", RedactURL(url));
  // HTTP/2 over TLS (libcurl's default where it has it) carries every
  // request to a server on one connection.
  if (Failure err =
          CurlMultiRefusal(curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX),
                           "CURLMOPT_PIPELINING")) {
    return Failf("Get %q: %w", RedactURL(url), err);
  }
  if (Failure err = CurlMultiRefusal(
          curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections),
          "CURLMOPT_MAX_HOST_CONNECTIONS")) {
    return Failf("Get %q: %w", RedactURL(url), err);
  }
  // Idle connections kept for the next requests: all a burst opened.
  if (Failure err = CurlMultiRefusal(
          curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 2 * kMaxHostConnections),
          "CURLMOPT_MAXCONNECTS")) {
    return Failf("Get %q: %w", RedactURL(url), err);
  }
  Multi = std::move(multi);
  return {};
}

Result<CurlPtr> HTTPClient::Impl::acquire(std::string_view url) {
  if (!Pool.empty()) {
    CurlPtr handle = std::move(Pool.back());
    Pool.pop_back();
    return {std::move(handle), {}};
  }
  CurlPtr handle(curl_easy_init());
  if (!handle) return {{}, Failf("Get %q: cannot start an HTTP request", RedactURL(url))};
  if (Failure err = setCommonOptions(handle.get())) {
    return {{}, Failf("Get %q: %w", RedactURL(url), err)};
  }
  return {std::move(handle), {}};
}

Failure HTTPClient::Impl::setCommonOptions(CURL* c) {
  Options set(c);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_FOLLOWLOCATION), 0L);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_PROTOCOLS_STR), "http,https");
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_REDIR_PROTOCOLS_STR), "http,https");
  // The path goes out as built: folding "." and ".." segments away would
  // send the request, and its authorization, elsewhere than named.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_PATH_AS_IS), 1L);
  // Asks for gzip but takes the body undecoded, for Gunzip: libcurl's own
  // decoding accepts a gzip stream that stops short of its end.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_ACCEPT_ENCODING), "gzip");
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_HTTP_CONTENT_DECODING), 0L);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_USERAGENT), "runhound");
  // libcurl resolves names with getaddrinfo on a thread of its own, and a
  // transfer that ends (its time-out, the budget) while the resolver has not
  // answered would wait for that thread to return: up to the resolver's own
  // time-outs and retries (10 s by default, longer as resolv.conf says).
  // With this option the thread is left to end on its own.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_QUICK_EXIT), 1L);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_HEADERFUNCTION), &onHeader);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_WRITEFUNCTION), &onBody);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_XFERINFOFUNCTION), &onProgress);
  // Reads the answer in pieces of up to 512 KiB instead of libcurl's
  // default 16 KiB: a 64 MiB body takes some 130 reads and polls, not 4100.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_BUFFERSIZE), 512L * 1024);
  if (!CAFile.empty()) set.Set(RUNHOUND_CURL_OPTION(CURLOPT_CAINFO), CAFile.c_str());
  if (!CAPath.empty()) set.Set(RUNHOUND_CURL_OPTION(CURLOPT_CAPATH), CAPath.c_str());
  return set.Err();
}

void HTTPClient::Impl::finish(Transfer& t, Result<Response> outcome) {
  detach(t);
  if (t.Easy) {
    Pool.push_back(std::move(t.Easy));
  }
  if (outcome.Err && t.BudgetBound && t.TimedOut) BudgetSpent = true;
  t.Outcome = std::move(outcome);
  t.Done = true;
}

void HTTPClient::Impl::detach(Transfer& t) {
  if (!t.Added) return;
  curl_multi_remove_handle(Multi.get(), t.Easy.get());
  t.Added = false;
  // The handle must not keep pointers into the transfer, whatever happened.
  curl_easy_setopt(t.Easy.get(), CURLOPT_HTTPHEADER, nullptr);
  t.Headers.reset();
}

void HTTPClient::Impl::beginHop(Transfer& t) {
  CURL* c = t.Easy.get();
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.Deadline - SteadyClock::now());
  t.TimedOut = false;
  if (t.Sink == nullptr && left.count() <= 0) {
    t.TimedOut = true;
    Failure err = Failf("Get %q: timed out after %v", RedactURL(t.URL), Timeout);
    if (!t.BudgetBound) err = Failure::InTransit(err);
    finish(t, {{}, err});
    return;
  }
  const long stallMillis = static_cast<long>(Stall.Nanos() / 1000000);
  t.Headers.reset();
  std::vector<std::string> lines;
  if (t.WithAuth && !t.Authorization.empty()) {
    lines.push_back("Authorization: " + t.Authorization);
  }
  if (!t.Range.empty()) lines.push_back("Range: bytes=" + t.Range);
  for (const std::string& line : lines) {
    curl_slist* list = curl_slist_append(t.Headers.get(), line.c_str());
    if (list == nullptr) {
      finish(t, {{}, Failf("Get %q: out of memory", RedactURL(t.URL))});
      return;
    }
    // The list keeps its head; only the first line makes one.
    if (!t.Headers) t.Headers.reset(list);
  }
  t.Current = std::make_unique<Hop>();
  Hop& hop = *t.Current;
  hop.Curl = c;
  hop.Limits = t.Limits;
  hop.Sink = t.Sink;
  hop.Stall = Stall;
  hop.SeenAt = SteadyClock::now();
  hop.Held = &Held;
  hop.HeldLimit = HeldLimit;
  t.Error[0] = '\0';
  Options set(c);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_URL), t.URL.c_str());
  // The pooled handle keeps the method of its last request: every hop sets
  // its own.
  if (t.Verb == Method::kPost) {
    set.Set(RUNHOUND_CURL_OPTION(CURLOPT_POSTFIELDSIZE), 0L);
    set.Set(RUNHOUND_CURL_OPTION(CURLOPT_POSTFIELDS), "");
  } else {
    set.Set(RUNHOUND_CURL_OPTION(CURLOPT_HTTPGET), 1L);
  }
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_HTTPHEADER), t.Headers.get());
  // Byte offsets of a range count the body's own bytes only where no coding
  // wraps them: a ranged request asks for none. The handle is shared, so
  // every hop says which.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_ACCEPT_ENCODING), t.Range.empty() ? "gzip" : nullptr);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_ERRORBUFFER), t.Error);
  // Over TLS, a request sent while the first connection to the server is
  // still being made waits for its handshake to tell whether the two can
  // share it (HTTP/2) rather than open another. Plain HTTP is HTTP/1.1
  // here, which shares nothing: waiting would only cost the first answer's
  // round trip.
  const bool tls = t.URL.size() >= 8 && strncasecmp(t.URL.c_str(), "https://", 8) == 0;
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_PIPEWAIT), tls ? 1L : 0L);
  // A Get has its deadline; a Stream has none (0), only the stall bound of
  // onProgress, which also covers connecting.
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_TIMEOUT_MS),
          t.Sink == nullptr ? static_cast<long>(left.count()) : 0L);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_CONNECTTIMEOUT_MS), t.Sink == nullptr ? 0L : stallMillis);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_NOPROGRESS), t.Sink == nullptr ? 1L : 0L);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_XFERINFODATA), &hop);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_HEADERDATA), &hop);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_WRITEDATA), &hop);
  set.Set(RUNHOUND_CURL_OPTION(CURLOPT_PRIVATE), static_cast<void*>(&t));
  if (set.Err()) {
    finish(t, {{}, Failf("Get %q: %w", RedactURL(t.URL), set.Err())});
    return;
  }
  if (Failure err =
          CurlMultiRefusal(curl_multi_add_handle(Multi.get(), c), "curl_multi_add_handle")) {
    finish(t, {{}, Failf("Get %q: %w", RedactURL(t.URL), err)});
    return;
  }
  t.Added = true;
}

void HTTPClient::Impl::endHop(Transfer& t, CURLcode rc) {
  detach(t);
  Hop& hop = *t.Current;
  const std::string shown = RedactURL(t.URL);
  if (hop.Err) return finish(t, {{}, Failf("Get %q: %w", shown, hop.Err)});
  if (hop.SinkErr) return finish(t, {{}, hop.SinkErr});
  if (rc == CURLE_ABORTED_BY_CALLBACK && hop.StalledOut) {
    return finish(t, {{}, Failf("Get %q: no data received for %v", shown, Stall)});
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.Stopped)) {
    t.TimedOut = rc == CURLE_OPERATION_TIMEDOUT;
    Failure err = Failf("Get %q: %s", shown, t.Error[0] != '\0' ? t.Error : curl_easy_strerror(rc));
    if (inTransit(rc, t.BudgetBound)) err = Failure::InTransit(err);
    return finish(t, {{}, err});
  }
  // A gzip body read to its end must end with a whole member. The body of a
  // redirect that is followed is thrown away, and so is its verdict.
  const bool followed = isRedirect(hop.Resp.Status) && !hop.Resp.Header("Location").empty();
  if (hop.Gz && !hop.Resp.Truncated && !followed) {
    if (Failure bad = hop.Gz->End()) return finish(t, {{}, Failf("Get %q: %w", shown, bad)});
  }
  if (!isRedirect(hop.Resp.Status)) return finish(t, {std::move(hop.Resp), {}});
  char* location = nullptr;
  if (Failure err = CurlRefusal(curl_easy_getinfo(t.Easy.get(), CURLINFO_REDIRECT_URL, &location),
                                "CURLINFO_REDIRECT_URL")) {
    return finish(t, {{}, Failf("Get %q: %w", shown, err)});
  }
  if (location == nullptr || *location == '\0') return finish(t, {std::move(hop.Resp), {}});
  std::string target(location);
  if (t.Redirects + 1 >= kMaxRedirects) {
    return finish(
        t, {{}, Failf("Get %q: stopped after %d redirects", RedactURL(target), kMaxRedirects)});
  }
  auto [next, nextErr] = ParseOrigin(target);
  if (nextErr) return finish(t, {{}, nextErr});
  // Once held back, the authorization is not sent again in this chain.
  t.WithAuth = t.WithAuth && AuthorizationMayFollow(t.First, next);
  if (hop.Resp.Status == 301 || hop.Resp.Status == 302 || hop.Resp.Status == 303) {
    t.Verb = Method::kGet;
  }
  ++t.Redirects;
  t.URL = std::move(target);
  beginHop(t);
}

void HTTPClient::Impl::driveUntil(const Transfer& target) {
  while (!target.Done) {
    int running = 0;
    const CURLMcode rc = curl_multi_perform(Multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(Multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
      // endHop may start the next hop of the same handle, which the
      // message then no longer describes; take its result first.
      const CURLcode result = msg->data.result;
      endHop(*static_cast<Transfer*>(owner), result);
    }
    if (target.Done) return;
    if (rc != CURLM_OK) {
      // The multi handle itself failed: every transfer under way ends.
      for (auto& [ticket, t] : Transfers) {
        if (!t->Done)
          finish(*t, {{}, Failf("Get %q: %s", RedactURL(t->URL), curl_multi_strerror(rc))});
      }
      return;
    }
    // Wakes at a socket's activity or at libcurl's next timer; a second at
    // most, so a quiet stream's stall is seen.
    curl_multi_poll(Multi.get(), nullptr, 0, 1000, nullptr);
  }
}

HTTPClient::Ticket HTTPClient::Start(std::string_view url, std::string_view authorization,
                                     BodyLimits limits, const BodySink* sink,
                                     std::string_view range, Method method) {
  const Ticket ticket = impl_->Next++;
  auto owned = std::make_unique<Transfer>();
  Transfer& t = *owned;
  impl_->Transfers.emplace(ticket, std::move(owned));
  t.URL = std::string(url);
  t.Limits = limits;
  t.Sink = sink;
  t.Range = std::string(range);
  t.Verb = method;
  // The authorization goes into a header line: a line end in it would add
  // others.
  if (HasControl(authorization)) {
    t.Done = true;
    t.Outcome = {{}, Failure::New("authorization contains a control character")};
    return ticket;
  }
  t.Authorization = std::string(authorization);
  const SteadyClock::time_point now = SteadyClock::now();
  t.Deadline = now + std::chrono::nanoseconds(impl_->Timeout.Nanos());
  // Within a budget, a request ends with it, but is given a second at
  // least; a time-out then is the budget's. A stream has no budget.
  if (impl_->Budget && sink == nullptr) {
    const SteadyClock::time_point end = std::max(*impl_->Budget, now + std::chrono::seconds(1));
    if (end < t.Deadline) {
      t.Deadline = end;
      t.BudgetBound = true;
    }
  }
  if (Failure err = impl_->start(url)) {
    impl_->finish(t, {{}, err});
    return ticket;
  }
  auto [first, originErr] = ParseOrigin(t.URL);
  if (originErr) {
    impl_->finish(t, {{}, originErr});
    return ticket;
  }
  t.First = first;
  auto [easy, easyErr] = impl_->acquire(url);
  if (easyErr) {
    impl_->finish(t, {{}, easyErr});
    return ticket;
  }
  t.Easy = std::move(easy);
  impl_->beginHop(t);
  return ticket;
}

Result<Response> HTTPClient::Finish(Ticket ticket) {
  auto it = impl_->Transfers.find(ticket);
  if (it == impl_->Transfers.end()) return {{}, Failure::New("no such request under way")};
  impl_->driveUntil(*it->second);
  Result<Response> outcome = std::move(it->second->Outcome);
  impl_->Transfers.erase(it);
  return outcome;
}

Result<Response> HTTPClient::Get(std::string_view url, std::string_view authorization,
                                 BodyLimits limits) {
  return Finish(Start(url, authorization, limits));
}

Result<Response> HTTPClient::Stream(std::string_view url, std::string_view authorization,
                                    const BodySink& sink) {
  return Finish(Start(url, authorization, BodyLimits{}, &sink));
}

Result<Response> HTTPClient::StreamRange(std::string_view url, std::string_view authorization,
                                         std::string_view range, const BodySink& sink) {
  return Finish(Start(url, authorization, BodyLimits{}, &sink, range));
}

void HTTPClient::SetBudget(Duration left) {
  const SteadyClock::time_point now = SteadyClock::now();
  // A budget beyond what the clock can count is none.
  const std::chrono::nanoseconds room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::time_point::max() - now);
  if (left.Nanos() >= room.count()) {
    impl_->Budget.reset();
    return;
  }
  impl_->Budget = now + std::chrono::nanoseconds(std::max<int64_t>(left.Nanos(), 0));
}

bool HTTPClient::BudgetSpent() const { return impl_->BudgetSpent; }

#undef RUNHOUND_CURL_OPTION

}  // namespace base
