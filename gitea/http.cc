// HTTPClient on libcurl: one reused handle, our own redirect loop.
#include "gitea/http.h"

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "gitea/format.h"
#include "gitea/gunzip.h"
#include "gitea/library.h"

namespace gitea {
namespace {

// The libcurl functions the client calls. libcurl is loaded on the first
// request instead of being linked: loading it and the thirty-odd libraries
// it depends on costs more CPU than most commands take in all, and commands
// that never reach the forge do not need it. The fields are named as libcurl
// names the functions, less the prefix, so a call reads as the call it is.
struct CurlAPI {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  decltype(&curl_free) free = nullptr;
};

CurlAPI theCurlAPI;

// Loads libcurl and initialises it once per process; every later call
// returns the outcome of the first.
Failure loadCurl() {
  static const Failure outcome = [] {
    Result<void*> opened = OpenLibrary("libcurl.so.4");
    if (opened.Err) return Failf("cannot load libcurl: %s", opened.Err);
    void* lib = opened.Value;
    CurlAPI api;
    Failure missing;
    auto resolve = [&](auto& fn, const char* name) {
      auto [address, symErr] = LibrarySymbol(lib, name);
      if (symErr && !missing) missing = symErr;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(address);
    };
    resolve(api.global_init, "curl_global_init");
    resolve(api.easy_init, "curl_easy_init");
    resolve(api.easy_cleanup, "curl_easy_cleanup");
    resolve(api.easy_setopt, "curl_easy_setopt");
    resolve(api.easy_perform, "curl_easy_perform");
    resolve(api.easy_getinfo, "curl_easy_getinfo");
    resolve(api.easy_strerror, "curl_easy_strerror");
    resolve(api.slist_append, "curl_slist_append");
    resolve(api.slist_free_all, "curl_slist_free_all");
    resolve(api.url, "curl_url");
    resolve(api.url_cleanup, "curl_url_cleanup");
    resolve(api.url_set, "curl_url_set");
    resolve(api.url_get, "curl_url_get");
    resolve(api.url_strerror, "curl_url_strerror");
    resolve(api.free, "curl_free");
    if (missing) return Failf("cannot load libcurl: %s", missing);
    if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return Failf("cannot initialise libcurl: %s", api.easy_strerror(rc));
    }
    theCurlAPI = api;
    return Failure();
  }();
  return outcome;
}

// libcurl's functions; only valid once loadCurl has succeeded.
const CurlAPI& curl() { return theCurlAPI; }

struct EasyCleanup {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct SlistFreeAll {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct URLCleanup {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

using SteadyClock = std::chrono::steady_clock;
using CurlPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFreeAll>;
using URLPtr = std::unique_ptr<CURLU, URLCleanup>;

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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct URLParts {
  std::string Scheme;
  std::string Host;
};

// Splits off what the redirect rules look at; http and https only.
Result<URLParts> parseURL(std::string_view url) {
  URLPtr u(curl().url());
  if (!u) return {{}, Failf("Get %q: out of memory", url)};
  std::string text(url);
  CURLUcode rc = curl().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return {{}, Failf("Get %q: %s", url, curl().url_strerror(rc))};
  URLParts parts;
  char* part = nullptr;
  if (curl().url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    parts.Scheme = lower(part);
    curl().free(part);
  }
  if (parts.Scheme != "http" && parts.Scheme != "https") {
    return {{}, Failf("Get %q: unsupported protocol scheme %q", url, parts.Scheme)};
  }
  if (curl().url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    parts.Host = lower(part);
    curl().free(part);
  }
  return {parts, {}};
}

// Whether `host` is `first` or one of its subdomains.
bool sameSite(std::string_view host, std::string_view first) {
  if (host == first) return true;
  return host.size() > first.size() && host.ends_with(first) &&
         host[host.size() - first.size() - 1] == '.';
}

// Asks for huge pages under a large body buffer: filling 64 MiB of fresh
// memory otherwise takes 16384 page faults, which cost more than the
// transfer itself. Only advice; nothing changes where it is not taken.
void adviseHugePages(std::string& buffer) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (buffer.capacity() < 2 * kHuge) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Whether an answer's body is gzip data we decode: as with Go's client, only
// the single coding "gzip"; any other Content-Encoding is left as it came.
bool isGzip(const Response& resp) {
  std::string_view coding = resp.Header("Content-Encoding");
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
    coding.remove_suffix(1);
  return lower(coding) == "gzip";
}

// What the callbacks collect during one hop.
struct Hop {
  CURL* Curl = nullptr;
  BodyLimits Limits;
  Response Resp;
  size_t Cap = 0;
  bool InBody = false;   // the header block of the final answer has ended
  bool Stopped = false;  // we ended the transfer on purpose
  // Set for a gzip body; it decodes into Resp.Body.
  std::optional<Gunzip> Gz;
};

// Called once per header line, the status line first; the empty line ends
// the block and fixes how much of the body is read.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t total = size * n;
  std::string_view line = trimLineEnd(std::string_view(data, total));
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim 1xx one): start over.
    hop.Resp = Response();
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
    if (!reason.empty()) hop.Resp.StatusLine += " " + std::string(reason);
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
  hop.Cap = status < 300 ? hop.Limits.Success : status == 404 ? 0 : hop.Limits.Refusal;
  if (hop.Cap == 0) {
    hop.Stopped = true;
    return 0;  // not a byte of the body is wanted: end the transfer here
  }
  if (isGzip(hop.Resp)) hop.Gz.emplace();
  // Sized once from Content-Length, so a large log is not copied on growth.
  // Of a gzip body that is the compressed size, as a rule less than the
  // text; keep() grows the buffer from there.
  curl_off_t length = -1;
  if (curl().easy_getinfo(hop.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0) {
    hop.Resp.Body.reserve(std::min(static_cast<size_t>(length), hop.Cap));
    adviseHugePages(hop.Resp.Body);
  }
  return total;
}

// Appends what fits under the cap of `text`; false once the body goes on
// past it. The buffer grows by doubling as appending would, but never past
// the cap, and a new large buffer gets the huge-page advice.
bool keep(Hop& hop, std::string_view text) {
  std::string& body = hop.Resp.Body;
  const size_t room = hop.Cap - std::min(hop.Cap, body.size());
  const size_t take = std::min(room, text.size());
  if (body.size() + take > body.capacity()) {
    // Into a fresh buffer: reserve() on a full one may double past the cap.
    std::string grown;
    grown.reserve(std::min(std::max(body.size() + take, 2 * body.capacity()), hop.Cap));
    adviseHugePages(grown);
    grown.append(body);
    body.swap(grown);
  }
  body.append(text.data(), take);
  if (text.size() > room) {
    hop.Resp.Truncated = true;
    hop.Stopped = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t total = size * n;
  const std::string_view bytes(data, total);
  if (!hop.Gz) return keep(hop, bytes) ? total : 0;  // 0 at the cap: end the transfer
  // Bad gzip data ends the transfer too; perform() reports it.
  const Failure bad =
      hop.Gz->Write(bytes, [&hop](std::string_view text) { return keep(hop, text); });
  if (bad) hop.Stopped = true;
  return hop.Stopped ? 0 : total;
}

}  // namespace

struct HTTPClient::Impl {
  Duration Timeout;
  std::string CAFile;  // SSL_CERT_FILE when the client was made, or ""
  std::string CAPath;  // SSL_CERT_DIR likewise
  CurlPtr Curl;
  char Error[CURL_ERROR_SIZE] = {};

  // Loads libcurl and sets up the handle, unless done before.
  Failure start(std::string_view url);
  // One request and answer without following anything.
  Result<Response> perform(const std::string& url, bool withAuth, std::string_view token,
                           BodyLimits limits, SteadyClock::time_point deadline);
};

HTTPClient::HTTPClient(Duration timeout) : impl_(std::make_unique<Impl>()) {
  impl_->Timeout = timeout;
  // As command-line tools do, SSL_CERT_FILE and SSL_CERT_DIR name the trust
  // store when set; otherwise libcurl uses the system's.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) impl_->CAFile = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr) impl_->CAPath = dir;
}

Failure HTTPClient::Impl::start(std::string_view url) {
  if (Curl) return {};
  if (Failure err = loadCurl()) return Failf("Get %q: %s", url, err);
  Curl.reset(curl().easy_init());
  CURL* c = Curl.get();
  if (c == nullptr) return Failf("Get %q: cannot start an HTTP request", url);
  curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Asks for gzip but takes the body undecoded, for Gunzip: libcurl's own
  // decoding accepts a gzip stream that stops short of its end.
  curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl().easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl().easy_setopt(c, CURLOPT_USERAGENT, "runhound");
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, Error);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  // Reads the answer in pieces of up to 512 KiB instead of libcurl's
  // default 16 KiB: a 64 MiB log takes some 130 reads and polls, not 4100.
  curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (!CAFile.empty()) curl().easy_setopt(c, CURLOPT_CAINFO, CAFile.c_str());
  if (!CAPath.empty()) curl().easy_setopt(c, CURLOPT_CAPATH, CAPath.c_str());
  return {};
}

HTTPClient::~HTTPClient() = default;

Result<Response> HTTPClient::Impl::perform(const std::string& url, bool withAuth,
                                           std::string_view token, BodyLimits limits,
                                           SteadyClock::time_point deadline) {
  CURL* c = Curl.get();
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) {
    return {{}, Failf("Get %q: timed out after %v", url, Timeout)};
  }
  SlistPtr headers;
  if (withAuth && !token.empty()) {
    std::string auth = "Authorization: token " + std::string(token);
    headers.reset(curl().slist_append(nullptr, auth.c_str()));
  }
  Hop hop;
  hop.Curl = c;
  hop.Limits = limits;
  curl().easy_setopt(c, CURLOPT_URL, url.c_str());
  curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  Error[0] = '\0';
  CURLcode rc = curl().easy_perform(c);
  // The handle must not keep pointers into this frame.
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.Stopped)) {
    return {{}, Failf("Get %q: %s", url, Error[0] != '\0' ? Error : curl().easy_strerror(rc))};
  }
  // A gzip body read to its end must end with a whole member. The body of a
  // redirect that is followed is thrown away, and so is its verdict.
  const bool followed = isRedirect(hop.Resp.Status) && !hop.Resp.Header("Location").empty();
  if (hop.Gz && !hop.Resp.Truncated && !followed) {
    if (Failure bad = hop.Gz->End()) return {{}, Failf("Get %q: %w", url, bad)};
  }
  return {std::move(hop.Resp), {}};
}

Result<Response> HTTPClient::Get(std::string_view url, std::string_view token, BodyLimits limits) {
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::nanoseconds(impl_->Timeout.Nanos());
  if (Failure err = impl_->start(url)) return {{}, err};
  std::string current(url);
  auto [first, err] = parseURL(current);
  if (err) return {{}, err};
  bool withAuth = true;
  for (int redirects = 0;; ++redirects) {
    auto [resp, hopErr] = impl_->perform(current, withAuth, token, limits, deadline);
    if (hopErr) return {{}, hopErr};
    char* location = nullptr;
    if (!isRedirect(resp.Status) ||
        curl().easy_getinfo(impl_->Curl.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return {std::move(resp), {}};
    }
    std::string target = location;
    if (redirects + 1 >= kMaxRedirects) {
      return {{}, Failf("Get %q: stopped after %d redirects", target, kMaxRedirects)};
    }
    auto [next, nextErr] = parseURL(target);
    if (nextErr) return {{}, nextErr};
    // The token stays with the first host and its subdomains; once it has
    // been held back it is not sent again in this chain.
    withAuth = withAuth && sameSite(next.Host, first.Host);
    current = std::move(target);
  }
}

}  // namespace gitea
