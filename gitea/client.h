// Client: the one object through which the program reaches the forge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gitea/duration.h"
#include "gitea/failure.h"
#include "gitea/records.h"

namespace gitea {

class HTTPClient;  // libcurl transport, http.h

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

// Bytes a log route reads at most; the rest is neither read nor reported.
constexpr size_t kLogLimit = 64 * 1024 * 1024;

class Client {
 public:
  // BaseURL is `url` without trailing "/"; never fails (a malformed URL shows
  // at the first request). `timeout` covers one whole request, redirects and
  // body included; the program always uses 60 s.
  static Client New(std::string_view url, std::string owner, std::string token,
                    Duration timeout = Seconds(60));

  std::string BaseURL;
  std::string Owner;
  std::string Token;  // empty: anonymous
  std::shared_ptr<::gitea::HTTPClient> HTTPClient;

  // GET BaseURL + path (path starts with "/"), reading at most `limit` bytes
  // of a successful body. 404 fails with the private-repo hint; any other
  // status of 300 or more fails with the status line and a trimmed excerpt
  // of at most 2048 bytes of the body.
  Result<Response> get(std::string_view path, size_t limit) const;

  // The newest `limit` tasks of `repo`, sorted by ID, largest first; a limit
  // of zero or less is sent as given and leaves the list whole.
  Result<std::vector<Task>> Tasks(std::string_view repo, int64_t limit) const;
  // The releases of `repo` in the server's order.
  Result<std::vector<Release>> Releases(std::string_view repo, int64_t limit) const;
};

// A path segment: letters, digits and -_.~$&+:=@ pass, every other byte
// becomes %XX (upper-case hex).
std::string PathEscape(std::string_view segment);

}  // namespace gitea
