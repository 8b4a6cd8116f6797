// Origins read with libcurl's URL parser, and the authorization's redirect
// rule.
#include "base/origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/format.h"

namespace base {
namespace {

struct URLCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLPtr = std::unique_ptr<CURLU, URLCleanup>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One part of a parsed URL, or "" when it has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

// Whether `host` is `first` or one of its subdomains.
bool sameSite(std::string_view host, std::string_view first) {
  if (host == first) return true;
  return host.size() > first.size() && host.ends_with(first) &&
         host[host.size() - first.size() - 1] == '.';
}

}  // namespace

std::string RedactURL(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t begin = scheme + 3;
  const size_t end = std::min(url.size(), url.find_first_of("/?#", begin));
  // The user information ends at the authority's last "@"; its password
  // starts after its first ":".
  const size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < begin) return std::string(url);
  const size_t colon = url.substr(0, at).find(':', begin);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

Result<Origin> ParseOrigin(std::string_view url) {
  URLPtr u(curl_url());
  if (!u) return {{}, Failf("Get %q: out of memory", RedactURL(url))};
  const std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return {{}, Failf("Get %q: %s", RedactURL(url), curl_url_strerror(rc))};
  Origin o;
  o.Scheme = lower(part(u.get(), CURLUPART_SCHEME, 0));
  if (o.Scheme != "http" && o.Scheme != "https") {
    return {{}, Failf("Get %q: unsupported protocol scheme %q", RedactURL(url), o.Scheme)};
  }
  o.Host = lower(part(u.get(), CURLUPART_HOST, 0));
  // With CURLU_DEFAULT_PORT an address without a port gives its scheme's.
  const std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::from_chars(port.data(), port.data() + port.size(), o.Port);
  return {o, {}};
}

bool AuthorizationMayFollow(const Origin& first, const Origin& next) {
  if (!sameSite(next.Host, first.Host)) return false;
  if (next.Scheme == first.Scheme) return next.Port == first.Port;
  return first.Scheme == "http" && first.Port == 80 && next.Scheme == "https" && next.Port == 443;
}

}  // namespace base
