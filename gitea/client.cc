// Client: construction, the one request every operation makes, refusals as
// failures, and path segments.
#include "gitea/client.h"

#include <algorithm>

#include "base/format.h"
#include "base/http.h"
#include "base/origin.h"
#include "base/text.h"

namespace gitea {

Client Client::New(std::string_view url, std::string owner, std::string token, Duration timeout,
                   Duration stall) {
  while (url.ends_with('/')) url.remove_suffix(1);
  Client c;
  c.baseURL_ = std::string(url);
  c.owner_ = std::move(owner);
  c.token_ = std::move(token);
  c.http_ = std::make_shared<::gitea::HTTPClient>(timeout, stall);
  c.version_ = std::make_shared<std::optional<Result<ServerVersion>>>();
  return c;
}

void Client::SetBudget(Duration left) const { http_->SetBudget(left); }

bool Client::BudgetSpent() const { return http_->BudgetSpent(); }

Offer<Response> Client::request(std::string_view path, size_t limit, const BodySink* sink,
                                std::string_view range) const {
  return finish(start(path, limit, sink, range));
}

Client::Started Client::start(std::string_view path, size_t limit, const BodySink* sink,
                              std::string_view range) const {
  // A line end in the token or the URL would add lines to the request's
  // header; such a value is refused before anything is sent, and the token
  // is never shown.
  if (HasControl(token_)) {
    return {{}, Failure::New("token in the configuration contains a control character")};
  }
  if (HasControl(baseURL_)) {
    return {{},
            Failf("url %q in the configuration contains a control character",
                  RedactURL(baseURL_))};
  }
  // The body of a 404 is read as well: it is the common answer of a route
  // an older server lacks, and leaving it unread would close the connection
  // the next request could use. With a sink, the body goes to it, unbounded
  // (HTTPClient::Stream).
  const std::string url = baseURL_ + std::string(path);
  const BodyLimits limits =
      sink != nullptr ? BodyLimits{} : BodyLimits{limit, kRefusalExcerpt, kRefusalExcerpt};
  return {http_->Start(url, token_, limits, sink, range), {}};
}

void Client::drop(Started started) const {
  if (started.Ticket) (void)http_->Finish(*started.Ticket);
}

Offer<Response> Client::finish(Started started) const {
  if (started.Err) return {{}, false, started.Err};
  Result<Response> got = http_->Finish(*started.Ticket);
  auto& [resp, err] = got;
  if (err) return {{}, false, err};
  if (resp.Status < 300) return {std::move(resp), false, {}};
  // What servers answer for a route they lack (404, 405) or keep from this
  // caller (401 without a token, 403 for a token without the right).
  const bool refused =
      resp.Status == 401 || resp.Status == 403 || resp.Status == 404 || resp.Status == 405;
  if (resp.Status == 404) {
    return {{}, refused, Failure::New("not found (private repo without token in the config?)"),
            resp.Status};
  }
  // The answer goes along with its failure: a 416 tells in its
  // Content-Range how long the log is.
  Failure failed = Failf("gitea answered %s: %s", resp.StatusLine, TrimSpace(resp.Body));
  const long status = resp.Status;
  return {std::move(resp), refused, failed, status};
}

template <class T>
Offer<T> Client::requestJSON(std::string_view path, std::string_view what,
                             Failure (*decode)(std::string_view, T*)) const {
  return decodeJSON(request(path, kLogLimit), what, decode);
}

template <class T>
Offer<T> Client::decodeJSON(Offer<Response> r, std::string_view what,
                            Failure (*decode)(std::string_view, T*)) {
  if (r.Err) return {{}, r.Refused, r.Err, r.Status};
  // A listing is read with the same bound as a log so a runaway answer
  // cannot take all memory; what is cut off would not decode anyway.
  if (r.Value.Truncated) return {{}, false, Failf("%s larger than %d bytes", what, kLogLimit)};
  T value{};
  Failure err = decode(r.Value.Body, &value);
  return {std::move(value), false, err};
}

template Offer<TaskList> Client::requestJSON(std::string_view, std::string_view,
                                             Failure (*)(std::string_view, TaskList*)) const;
template Offer<std::vector<Release>> Client::requestJSON(
    std::string_view, std::string_view, Failure (*)(std::string_view, std::vector<Release>*)) const;
template Offer<WorkflowRunList> Client::requestJSON(
    std::string_view, std::string_view, Failure (*)(std::string_view, WorkflowRunList*)) const;
template Offer<std::vector<CommitStatus>> Client::requestJSON(
    std::string_view, std::string_view,
    Failure (*)(std::string_view, std::vector<CommitStatus>*)) const;
template Offer<WorkflowRun> Client::requestJSON(std::string_view, std::string_view,
                                                Failure (*)(std::string_view, WorkflowRun*)) const;
template Offer<WorkflowJobList> Client::requestJSON(
    std::string_view, std::string_view, Failure (*)(std::string_view, WorkflowJobList*)) const;

// The answers a round's handles decode.
template <class T>
using Decoder = Failure (*)(std::string_view, T*);
template Offer<TaskList> Client::decodeJSON(Offer<Response>, std::string_view, Decoder<TaskList>);
template Offer<WorkflowRunList> Client::decodeJSON(Offer<Response>, std::string_view,
                                                   Decoder<WorkflowRunList>);
template Offer<std::vector<CommitStatus>> Client::decodeJSON(
    Offer<Response>, std::string_view, Decoder<std::vector<CommitStatus>>);
template Offer<WorkflowRun> Client::decodeJSON(Offer<Response>, std::string_view,
                                               Decoder<WorkflowRun>);
template Offer<WorkflowJobList> Client::decodeJSON(Offer<Response>, std::string_view,
                                                   Decoder<WorkflowJobList>);
template Offer<ServerVersion> Client::decodeJSON(Offer<Response>, std::string_view,
                                                 Decoder<ServerVersion>);

std::string Client::versionPath() { return "/api/v1/version"; }

Result<ServerVersion> Client::keepVersion(Result<ServerVersion> v) const {
  // Asked once per command, failure included: the answer would not change.
  if (!version_->has_value()) *version_ = std::move(v);
  return **version_;
}

Result<ServerVersion> Client::Version() const {
  if (version_->has_value()) return **version_;
  Offer<ServerVersion> v = requestJSON(versionPath(), "version", &DecodeVersion);
  return keepVersion({std::move(v.Value), v.Err});
}

std::string PathEscape(std::string_view segment) {
  constexpr std::string_view kPass = "-_.~$&+:=@";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (alnum || kPass.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace gitea
