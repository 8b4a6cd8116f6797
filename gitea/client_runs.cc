// The run routes of Gitea 1.25 and later, and the API log route by job ID.
#include <string>
#include <string_view>
#include <utility>

#include "gitea/client.h"
#include "base/format.h"
#include "base/http.h"

namespace gitea {
namespace {

// Bytes of a refusal's body quoted in its failure, as get quotes them.
constexpr size_t kRefusalExcerpt = 2048;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// What servers answer for a route they lack (404, 405 before 1.25) or keep
// from this token (401, 403: 1.25 gives the repository-wide lists to the
// owner and site admins only).
bool refusal(long status) {
  return status == 401 || status == 403 || status == 404 || status == 405;
}

// GETs path as Client::get does, with get's words for a failing status,
// and says whether that status is a refusal: get folds it into its message.
Offer<Response> getOffered(const Client& c, std::string_view path) {
  // The body of a 404 is read as well: it is the common answer here, and
  // leaving it unread would close the connection the polls share.
  auto [resp, err] = c.HTTPClient->Get(c.BaseURL + std::string(path), c.Token,
                                       BodyLimits{kLogLimit, kRefusalExcerpt, kRefusalExcerpt});
  if (err) return {{}, false, err};
  if (resp.Status < 300) return {std::move(resp), false, {}};
  const Failure failure =
      resp.Status == 404 ? Failure::New("not found (private repo without token in the config?)")
                         : Failf("gitea answered %s: %s", resp.StatusLine, trimSpace(resp.Body));
  return {{}, refusal(resp.Status), failure};
}

template <class List>
Offer<List> getList(const Client& c, std::string_view path, std::string_view what,
                    Failure (*decode)(std::string_view, List*)) {
  Offer<Response> r = getOffered(c, path);
  if (r.Err) return {{}, r.Refused, r.Err};
  // Bounded like the task list, so a runaway answer cannot take all memory.
  if (r.Value.Truncated) return {{}, false, Failf("%s larger than %d bytes", what, kLogLimit)};
  List list;
  Failure err = decode(r.Value.Body, &list);
  return {std::move(list), false, err};
}

}  // namespace

// Gitea 1.25 answers a request without a page with every row, so the page
// is always sent.
Offer<RunList> Client::Runs(std::string_view repo, int64_t page, int64_t limit) const {
  return getList(*this,
                 Format("/api/v1/repos/%s/%s/actions/runs?page=%d&limit=%d", PathEscape(Owner),
                        PathEscape(repo), page, limit),
                 "run list", &DecodeRunList);
}

Offer<JobList> Client::RunJobs(std::string_view repo, int64_t runID, int64_t limit) const {
  return getList(*this,
                 Format("/api/v1/repos/%s/%s/actions/runs/%d/jobs?page=1&limit=%d",
                        PathEscape(Owner), PathEscape(repo), runID, limit),
                 "job list", &DecodeJobList);
}

// The jobs route's status words are not the task list's: queued is a job
// waiting for a runner, waiting one held back. The server takes both at once.
Offer<JobList> Client::PendingJobs(std::string_view repo, int64_t limit) const {
  return getList(
      *this,
      Format("/api/v1/repos/%s/%s/actions/jobs?status=queued&status=waiting&page=1&limit=%d",
             PathEscape(Owner), PathEscape(repo), limit),
      "job list", &DecodeJobList);
}

LogOutcome Client::LogAPIJob(std::string_view repo, int64_t jobID, int64_t taskID,
                             const LogWriter& out) const {
  // The server names the file <workflow>-<job>-<task ID>.log after the
  // job's latest task: an earlier attempt's task asks in vain, and the
  // file-name check of streamLog fails it before any byte is written.
  return streamLog(Format("/api/v1/repos/%s/%s/actions/jobs/%d/logs", PathEscape(Owner),
                          PathEscape(repo), jobID),
                   taskID, LogRoute::kAPI, out);
}

}  // namespace gitea
