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
  c.ahead_ = std::make_shared<std::map<std::string, HTTPClient::Ticket, std::less<>>>();
  return c;
}

void Client::SetBudget(Duration left) const { http_->SetBudget(left); }

bool Client::BudgetSpent() const { return http_->BudgetSpent(); }

Offer<Response> Client::request(std::string_view path, size_t limit, const BodySink* sink,
                                std::string_view range) const {
  // A line end in the token or the URL would add lines to the request's
  // header; such a value is refused before anything is sent, and the token
  // is never shown.
  if (HasControl(token_)) {
    return {{}, false, Failure::New("token in the configuration contains a control character")};
  }
  if (HasControl(baseURL_)) {
    return {{},
            false,
            Failf("url %q in the configuration contains a control character",
                  RedactURL(baseURL_))};
  }
  // The body of a 404 is read as well: it is the common answer of a route
  // an older server lacks, and leaving it unread would close the connection
  // the next request could use.
  const std::string url = baseURL_ + std::string(path);
  Result<Response> got;
  if (sink != nullptr && !range.empty()) {
    got = http_->StreamRange(url, token_, range, *sink);
  } else if (sink != nullptr) {
    got = http_->Stream(url, token_, *sink);
  } else if (auto it = ahead_->find(path); it != ahead_->end()) {
    // Sent ahead by Prefetch, with the bound every JSON answer has.
    const HTTPClient::Ticket ticket = it->second;
    ahead_->erase(it);
    got = http_->Finish(ticket);
  } else {
    got = http_->Get(url, token_, BodyLimits{limit, kRefusalExcerpt, kRefusalExcerpt});
  }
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
  Offer<Response> r = request(path, kLogLimit);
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

void Client::Prefetch(const std::vector<Ask>& asks) const {
  if (HasControl(token_) || HasControl(baseURL_)) return;
  for (const Ask& ask : asks) {
    for (const std::string& path : ask.paths_) {
      if (ahead_->contains(path)) continue;
      ahead_->emplace(path, http_->Start(baseURL_ + path, token_,
                                         BodyLimits{kLogLimit, kRefusalExcerpt, kRefusalExcerpt}));
    }
  }
}

void Client::forget(const std::string& path) const {
  auto it = ahead_->find(path);
  if (it == ahead_->end()) return;
  const HTTPClient::Ticket ticket = it->second;
  ahead_->erase(it);
  // Waited for rather than cut off: a transfer cut off costs its
  // connection, and the answer is on its way already.
  (void)http_->Finish(ticket);
}

void Client::ForgetPrefetched() const {
  while (!ahead_->empty()) forget(ahead_->begin()->first);
}

Client::Ask Client::TasksAsk(std::string_view repo, int64_t limit) const {
  // Every task: the first page, whose count tells which others hold rows.
  if (limit <= 0) return Ask({tasksPath(repo, kMaxPage, 1)});
  // The first two pages, as Tasks sends them.
  const int64_t size = std::min(limit, kMaxPage);
  std::vector<std::string> paths{tasksPath(repo, size, 1)};
  if (size < limit) paths.push_back(tasksPath(repo, size, 2));
  return Ask(std::move(paths));
}

Client::Ask Client::RunsAsk(std::string_view repo, int64_t page, int64_t limit) const {
  return Ask({runsPath(repo, page, limit)});
}

Client::Ask Client::RunsOfCommitAsk(std::string_view repo, std::string_view sha,
                                    int64_t limit) const {
  return Ask({runsOfCommitPath(repo, sha, limit)});
}

Client::Ask Client::CommitStatusesAsk(std::string_view repo, std::string_view sha,
                                      int64_t limit) const {
  return Ask({commitStatusesPath(repo, sha, limit)});
}

Client::Ask Client::RunByIDAsk(std::string_view repo, int64_t runID) const {
  return Ask({runPath(repo, runID)});
}

Client::Ask Client::RunJobsAsk(std::string_view repo, int64_t runID, int64_t limit) const {
  return Ask({runJobsPath(repo, runID, limit)});
}

Client::Ask Client::ActiveJobsAsk(std::string_view repo, int64_t limit) const {
  return Ask({activeJobsPath(repo, limit)});
}

namespace {
constexpr std::string_view kVersionPath = "/api/v1/version";
}  // namespace

Client::Ask Client::VersionAsk() const {
  if (version_->has_value()) return {};
  return Ask({std::string(kVersionPath)});
}

Result<ServerVersion> Client::Version() const {
  if (version_->has_value()) return **version_;
  Offer<ServerVersion> v = requestJSON(kVersionPath, "version", &DecodeVersion);
  // Asked once per command, failure included: the answer would not change.
  *version_ = Result<ServerVersion>{std::move(v.Value), v.Err};
  return **version_;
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
