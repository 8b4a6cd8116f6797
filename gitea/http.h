// HTTPClient: GET requests over libcurl with our own redirect rules.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "gitea/client.h"
#include "gitea/duration.h"
#include "gitea/failure.h"

namespace gitea {

// Body bytes read of an answer by its status: `Success` below 300,
// `NotFound` for 404, `Refusal` for every other status of 300 or more. A
// body cut short costs the connection, so a caller that expects 404 as an
// answer (a route older servers lack) reads its body to keep it.
struct BodyLimits {
  size_t Success = 0;
  size_t Refusal = 2048;
  size_t NotFound = 0;
};

// One libcurl handle, reused by every request so connections are kept
// alive. Requests are made one at a time; the client is not thread-safe.
class HTTPClient {
 public:
  // `timeout` bounds each Get as a whole: connecting, every redirect, the
  // body.
  explicit HTTPClient(Duration timeout);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // GETs `url` (http or https only), following up to nine redirects; the
  // tenth fails. A non-empty `token` goes along as "Authorization: token X"
  // while the redirects stay on the first host or its subdomains. Any
  // answer that is not followed is returned, whatever its status, with its
  // body read up to `limits`; a body cut at the limit is a success with
  // Truncated set. A body with Content-Encoding gzip comes decoded, the
  // limits counting decoded bytes. Failures are transport failures (bad URL
  // or scheme, no connection, TLS, time-out, too many redirects, a gzip body
  // cut short or damaged); they never hold the token.
  Result<Response> Get(std::string_view url, std::string_view token, BodyLimits limits);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gitea
