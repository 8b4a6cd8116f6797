// Client: construction, the one request every operation makes, refusals as
// failures, and path segments.
#include "gitea/client.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/bind.h"
#include "base/format.h"
#include "base/http.h"
#include "base/origin.h"
#include "base/text.h"
#include "gitea/round.h"

using base::Bind;
using base::Binding;
using base::BodyLimits;
using base::BodySink;
using base::DecodeJSON;
using base::Duration;
using base::Failf;
using base::Failure;
using base::Field;
using base::Format;
using base::HasControl;
using base::Method;
using base::RedactURL;
using base::Response;
using base::Result;
using base::Root;
using base::TrimSpace;
using base::kRefusalExcerpt;

namespace gitea {

Client Client::New(std::string_view url, std::string owner, std::string token, Duration timeout,
                   Duration stall) {
  while (url.ends_with('/')) url.remove_suffix(1);
  Client c;
  c.baseURL_ = std::string(url);
  c.owner_ = std::move(owner);
  c.token_ = std::move(token);
  c.http_ = std::make_shared<::base::HTTPClient>(timeout, stall, kHeldAnswerLimit);
  c.version_ = std::make_shared<std::optional<Result<ServerVersion>>>();
  return c;
}

namespace {

// What a request path asks for, for its failures: the route's name, the
// repository ("owner/repo" as the path spells it, "" for none) and whether
// the route is one of those whose refusal texts are fixed as they stand
// (the task list, the release list and the two log routes).
struct RouteName {
  std::string What;
  std::string Repo;
  bool Fixed = false;
};

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (slash != 0) out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

RouteName routeOf(std::string_view path) {
  path = path.substr(0, path.find('?'));
  const std::vector<std::string_view> s = segments(path);
  const auto is = [&s](std::initializer_list<std::string_view> shape, size_t from) {
    if (s.size() != from + shape.size()) return false;
    size_t i = from;
    for (std::string_view want : shape) {
      if (want != "*" && s[i] != want) return false;
      ++i;
    }
    return true;
  };
  if (s.size() >= 4 && s[0] == "api" && s[1] == "v1" && s[2] == "repos") {
    const std::string repo = std::string(s[3]) + "/" + (s.size() > 4 ? std::string(s[4]) : "");
    if (is({"actions", "tasks"}, 5)) return {"task list", repo, true};
    if (is({"releases"}, 5)) return {"release list", repo, true};
    if (is({"actions", "jobs", "*", "logs"}, 5)) return {"API log route", repo, true};
    if (is({"releases", "tags", "*"}, 5)) return {"release by tag", repo};
    if (is({"actions", "runs"}, 5)) return {"run list", repo};
    if (is({"actions", "jobs"}, 5)) return {"job list", repo};
    if (is({"actions", "runs", "*"}, 5)) return {"run by ID", repo};
    if (is({"actions", "runs", "*", "jobs"}, 5)) return {"run's job list", repo};
    if (is({"commits", "*", "statuses"}, 5)) return {"commit status list", repo};
    if (is({"pulls", "*"}, 5)) return {"pull request", repo};
    if (is({"actions", "runs", "*", "rerun"}, 5) ||
        is({"actions", "runs", "*", "rerun-failed-jobs"}, 5) ||
        is({"actions", "runs", "*", "jobs", "*", "rerun"}, 5)) {
      return {"re-run", repo};
    }
  }
  if (is({"api", "v1", "version"}, 0)) return {"version route", ""};
  if (is({"api", "v1", "user"}, 0)) return {"token's user", ""};
  if (is({"api", "v1", "user", "actions", "jobs"}, 0)) return {"token's user's job list", ""};
  if (is({"api", "v1", "orgs", "*", "actions", "jobs"}, 0)) {
    return {"organisation's job list", std::string(s[3])};
  }
  if (is({"*", "*", "actions", "runs", "*", "jobs", "*", "logs"}, 0)) {
    return {"web log route", std::string(s[0]) + "/" + std::string(s[1]), true};
  }
  // A path of no route the client knows (a test's) keeps the texts as they are.
  return {std::string(path), "", true};
}

// A refusal of `path` as it is said: the fixed texts as they stand for the
// routes that have them, other routes named with their repository before
// them; a 404 with a token says that the token may be what keeps it hidden.
Failure refusal(std::string_view path, const Response& resp, bool token) {
  const RouteName route = routeOf(path);
  const std::string where =
      route.Repo.empty() ? route.What : Format("%s of %s", route.What, route.Repo);
  if (resp.Status == 404 && token) {
    return Failf("%s: not found (no such repository or object, or one this token may not read)",
                 where);
  }
  const Failure fixed = resp.Status == 404
                            ? Failure::New("not found (private repo without token in the config?)")
                            : Failf("gitea answered %s: %s", resp.StatusLine, TrimSpace(resp.Body));
  if (route.Fixed) return fixed;
  return Failf("%s: %v", where, fixed);
}

}  // namespace

void Client::SetBudget(Duration left) const { http_->SetBudget(left); }

bool Client::BudgetSpent() const { return http_->BudgetSpent(); }

Refusable<Response> Client::request(std::string_view path, size_t limit, const BodySink* sink,
                                    std::string_view range, Method method) const {
  return finish(start(path, limit, sink, range, method));
}

Client::Started Client::start(std::string_view path, size_t limit, const BodySink* sink,
                              std::string_view range, Method method) const {
  // A line end in the token or the URL would add lines to the request's
  // header; such a value is refused before anything is sent, and the token
  // is never shown.
  if (HasControl(token_)) {
    return {{}, Failure::New("token in the configuration contains a control character"), {}};
  }
  if (HasControl(baseURL_)) {
    return {{},
            Failf("url %q in the configuration contains a control character", RedactURL(baseURL_)),
            {}};
  }
  // The body of a 404 is read as well: it is the common answer of a route
  // an older server lacks, and leaving it unread would close the connection
  // the next request could use. With a sink, the body goes to it, unbounded
  // (HTTPClient::Stream).
  const std::string url = baseURL_ + std::string(path);
  const BodyLimits limits =
      sink != nullptr ? BodyLimits{} : BodyLimits{limit, kRefusalExcerpt, kRefusalExcerpt};
  // Gitea takes a token from "Authorization: token <token>" (or bearer).
  const std::string authorization = token_.empty() ? std::string() : "token " + token_;
  return {http_->Start(url, authorization, limits, sink, range, method), {}, std::string(path)};
}

void Client::drop(Started started) const {
  if (started.Ticket) (void)http_->Finish(*started.Ticket);
}

Refusable<Response> Client::finish(Started started) const {
  if (started.Err) return {{}, false, started.Err};
  Result<Response> got = http_->Finish(*started.Ticket);
  auto& [resp, err] = got;
  if (err) return {{}, false, err};
  if (resp.Status < 300) return {std::move(resp), false, {}};
  // What servers answer for a route they lack (404, 405) or keep from this
  // caller (401 without a token, 403 for a token without the right).
  const bool refused =
      resp.Status == 401 || resp.Status == 403 || resp.Status == 404 || resp.Status == 405;
  Failure failed = refusal(started.Path, resp, HasToken());
  const long status = resp.Status;
  // A gateway's answers while the server behind it is away (a restart).
  if (status == 502 || status == 503 || status == 504) failed = Failure::InTransit(failed);
  if (status == 404) return {{}, refused, failed, status};
  // The answer goes along with its failure: a 416 tells in its
  // Content-Range how long the log is.
  return {std::move(resp), refused, failed, status};
}

template <class T>
Refusable<T> Client::requestJSON(std::string_view path, std::string_view what,
                                 Failure (*decode)(std::string_view, T*)) const {
  return decodeJSON(request(path, kHeldAnswerLimit), what, decode);
}

template <class T>
Refusable<T> Client::decodeJSON(Refusable<Response> r, std::string_view what,
                                Failure (*decode)(std::string_view, T*)) {
  if (r.Err) return {{}, r.Refused, r.Err, r.Status};
  // A listing is read with the same bound as a log so a runaway answer
  // cannot take all memory; what is cut off would not decode anyway.
  if (r.Value.Truncated)
    return {{}, false, Failf("%s larger than %d bytes", what, kHeldAnswerLimit)};
  T value{};
  Failure err = decode(r.Value.Body, &value);
  return {std::move(value), false, err};
}

template Refusable<TaskList> Client::requestJSON(std::string_view, std::string_view,
                                                 Failure (*)(std::string_view, TaskList*)) const;
template Refusable<std::vector<Release>> Client::requestJSON(
    std::string_view, std::string_view, Failure (*)(std::string_view, std::vector<Release>*)) const;
template Refusable<WorkflowRunList> Client::requestJSON(std::string_view, std::string_view,
                                                        Failure (*)(std::string_view,
                                                                    WorkflowRunList*)) const;
template Refusable<std::vector<CommitStatus>> Client::requestJSON(
    std::string_view, std::string_view,
    Failure (*)(std::string_view, std::vector<CommitStatus>*)) const;
template Refusable<WorkflowRun> Client::requestJSON(std::string_view, std::string_view,
                                                    Failure (*)(std::string_view,
                                                                WorkflowRun*)) const;
template Refusable<WorkflowJobList> Client::requestJSON(std::string_view, std::string_view,
                                                        Failure (*)(std::string_view,
                                                                    WorkflowJobList*)) const;

// The answers a round's handles decode.
template <class T>
using Decoder = Failure (*)(std::string_view, T*);
template Refusable<TaskList> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                Decoder<TaskList>);
template Refusable<WorkflowRunList> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                       Decoder<WorkflowRunList>);
template Refusable<std::vector<CommitStatus>> Client::decodeJSON(
    Refusable<Response>, std::string_view, Decoder<std::vector<CommitStatus>>);
template Refusable<WorkflowRun> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                   Decoder<WorkflowRun>);
template Refusable<WorkflowJobList> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                       Decoder<WorkflowJobList>);
template Refusable<PullRequest> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                   Decoder<PullRequest>);
template Refusable<ServerVersion> Client::decodeJSON(Refusable<Response>, std::string_view,
                                                     Decoder<ServerVersion>);

std::string Client::versionPath() { return "/api/v1/version"; }

Result<ServerVersion> Client::keepVersion(Result<ServerVersion> v) const {
  // Asked once per command, failure included: the answer would not change.
  if (!version_->has_value()) *version_ = std::move(v);
  return **version_;
}

Result<ServerVersion> Client::Version() const {
  if (version_->has_value()) return **version_;
  Refusable<ServerVersion> v = requestJSON(versionPath(), "version", &DecodeVersion);
  return keepVersion({std::move(v.Value), v.Err});
}

Refusable<Client::DatedVersion> Client::VersionWithDate() const {
  Refusable<Response> r = request(versionPath(), kHeldAnswerLimit);
  if (r.Err) return {{}, r.Refused, r.Err, r.Status};
  DatedVersion out;
  out.Date = std::string(r.Value.Header("Date"));
  Failure err = DecodeVersion(r.Value.Body, &out.Version);
  *version_ = Result<ServerVersion>{out.Version, err};
  return {std::move(out), false, err};
}

namespace {
struct User {
  std::string Login;
};
constexpr Field kUserFields[] = {Bind<&User::Login>("login")};
constexpr Binding kUser{"User", kUserFields};
}  // namespace

Refusable<std::string> Client::TokenUser() const {
  Round round(*this);
  Pending<std::string> user = round.TokenUser();
  round.Send();
  return user.Take();
}

Refusable<std::string> Client::readTokenUser(Refusable<Response> r) {
  if (r.Err) return {{}, r.Refused, r.Err, r.Status};
  User user;
  Failure err = DecodeJSON(r.Value.Body, Root<User>(&kUser), &user);
  return {std::move(user.Login), false, err};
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
