// HTTPClient: GET requests over libcurl with our own redirect rules, and the
// answers and read limits they work with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"

namespace base {

// A finished answer: status, the status line without the protocol (the code,
// a space and the reason phrase, as "500 Internal Server Error"), the
// headers and the body as read.
struct Response {
  long Status = 0;
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  bool Truncated = false;  // the body went on past the read limit
  // The first header of that name (compared ignoring case), or "".
  std::string_view Header(std::string_view name) const;
};

// Bytes of the body of an answer of 300 or more read unless a caller asks
// otherwise: enough for a server's message, little of a page.
constexpr size_t kRefusalExcerpt = 2048;

// Body bytes read of an answer by its status: `Success` below 300,
// `NotFound` for 404, `Refusal` for every other status of 300 or more. A
// body cut short costs the connection, so a caller that expects 404 as an
// answer (an address a server may not serve) reads its body to keep it.
struct BodyLimits {
  size_t Success = 0;
  size_t Refusal = kRefusalExcerpt;
  size_t NotFound = 0;
};

// Where a streamed answer goes: the head of a final answer below 300, then
// its body (decoded when gzip) in pieces as they arrive. A failure either
// returns ends the transfer and is Stream's failure, unchanged.
struct BodySink {
  std::function<Failure(const Response& head)> Head;
  std::function<Failure(std::string_view bytes)> Body;
};

// The methods a request may take: GET, and POST with an empty body.
enum class Method { kGet, kPost };

// Requests over libcurl's multi interface: several may be under way at once
// and are read as their answers come, on connections every request of the
// client shares and keeps alive (over HTTP/2, one connection a server). No
// thread of its own: transfers move on only inside Finish (and so Get and
// Stream). The client is not thread-safe.
class HTTPClient {
 public:
  // A request started and not yet finished.
  using Ticket = uint64_t;

  // The bodies held at once without a bound of the caller's: each answer
  // has only its own BodyLimits.
  static constexpr size_t kNoHeldLimit = std::numeric_limits<size_t>::max();

  // `timeout` bounds each Get as a whole: resolving the name, connecting,
  // every redirect, the body. `stall` bounds a Stream instead: it fails
  // once no byte has come for that long while it waited for one.
  // `heldLimit` bounds the bytes of the bodies the client holds, all
  // answers together: those arriving and those read and not yet taken by
  // Finish. A body that would pass it is cut there, as at its own limit
  // (Truncated), so that requests sent together may hold no more between
  // them than the caller allows.
  explicit HTTPClient(Duration timeout, Duration stall = Seconds(60),
                      size_t heldLimit = kNoHeldLimit);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // GETs `url` (http or https only), following up to nine redirects; the
  // tenth fails. The path goes out exactly as given, "." and ".." segments
  // included. A non-empty `authorization` is the value of an Authorization
  // header, sent as given on the first request, and on a redirect only
  // while the new address keeps to the first one's host or its subdomains,
  // and to its scheme and port (a port left out being the scheme's
  // default); the one change allowed is from http on port 80 to https on
  // port 443 (AuthorizationMayFollow, origin.h). Once held back, it is not
  // sent again in that chain.
  //
  // Any answer that is not followed is returned, whatever its status, with
  // its body read up to `limits` and the held limit; a body cut at either
  // is a success with Truncated set. A body with Content-Encoding gzip
  // comes decoded, the limits counting decoded bytes. An authorization
  // holding a control character fails before anything is sent. Failures
  // are transport failures (bad URL or scheme, an option this libcurl
  // refuses, no connection, TLS, time-out, too many redirects, a gzip body
  // cut short or damaged); they never hold the authorization, and every
  // URL in them is shown by RedactURL (origin.h), without its password.
  Result<Response> Get(std::string_view url, std::string_view authorization, BodyLimits limits);

  // As Get, but the body of a final answer below 300 goes to `sink` as it
  // arrives, without any limit, and the Response returned holds none of it;
  // other answers are read with the default BodyLimits. No overall time-out
  // applies, however long the body: the transfer fails ("no data received
  // for 1m0s") once nothing has arrived for the stall time while it waited.
  // Time the sink spends writing does not count. A failure after the sink
  // took bytes (a cut connection, a stall, a gzip stream ending early) says
  // so only by the bytes the sink has seen.
  Result<Response> Stream(std::string_view url, std::string_view authorization,
                          const BodySink& sink);
  // As Stream, asking only bytes `range` of the body ("a-b", "a-" or "-n",
  // sent as "Range: bytes=<range>", without If-Range) and no content
  // coding, so that the offsets count the body's own bytes. A 206 goes to
  // the sink as a 200 does; its Content-Range is in the head. A 416 is
  // returned as any other status of 300 or more, its headers included.
  Result<Response> StreamRange(std::string_view url, std::string_view authorization,
                               std::string_view range, const BodySink& sink);

  // Starts the request Get (or, with a sink, Stream) would make and returns
  // at once; Finish gives its outcome, exactly as Get or Stream would have.
  // Its time-out counts from now. Every ticket is finished. A POST sends an
  // empty body; a redirect of 301, 302 or 303 turns it into a GET, as Go's
  // client and browsers do.
  Ticket Start(std::string_view url, std::string_view authorization, BodyLimits limits,
               const BodySink* sink = nullptr, std::string_view range = {},
               Method method = Method::kGet);
  // Waits for the request of `ticket`, moving every request under way on
  // meanwhile; their answers are kept for their own Finish. A sink's bytes
  // go to it while any Finish waits. A ticket finished before fails.
  Result<Response> Finish(Ticket ticket);

  // Bounds every later Get by a time budget that ends `left` from now: each
  // Get's time-out is then the time left of it, at most the client's own
  // time-out and at least one second (so a spent budget still allows one
  // short request). A zero or negative `left` is a budget spent already.
  // A Stream is not bounded by it.
  void SetBudget(Duration left);
  // Whether a Get failed because the budget cut it short: it timed out
  // while its time-out was the budget's rather than the client's own.
  bool BudgetSpent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base
