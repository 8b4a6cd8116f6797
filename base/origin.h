// Origin: the scheme, host and port of an address, the rule by which an
// authorization follows a redirect, and addresses as messages show them.
#pragma once

#include <string>
#include <string_view>

#include "base/failure.h"

namespace base {

struct Origin {
  std::string Scheme;  // "http" or "https"
  std::string Host;    // lower case
  long Port = 0;       // the scheme's default when the address names none
};

// `url` with the password of its user information, if it has one, shown as
// "***" ("http://user:***@host/..."), as Go's net/url Redacted does; what
// follows the host is left as it is. Every address in a message passes here.
std::string RedactURL(std::string_view url);

// The origin of `url`, which must be an http or https address. Fails as a
// request to it would: "Get "<url>": ..." with libcurl's reason, or the
// unsupported scheme, the URL redacted.
Result<Origin> ParseOrigin(std::string_view url);

// Whether an Authorization header sent to `first` goes along on a redirect
// to `next`: the host must be first's host or one of its subdomains, and
// the scheme and port first's, except that http on port 80 may become https
// on port 443 (the usual redirect of a server to its encrypted self). So a
// credential never drops to plain text, nor goes to another port of the
// same host.
bool AuthorizationMayFollow(const Origin& first, const Origin& next);

}  // namespace base
