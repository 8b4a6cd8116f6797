// Client: the one object through which the program reaches the forge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"
#include "base/http.h"
#include "gitea/records.h"
#include "gitea/runs.h"

namespace gitea {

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

  // Bounds every later request by a time budget that ends `left` from now
  // (HTTPClient::SetBudget): each request's time-out is then the time left,
  // at most its own and at least one second. The budget belongs to the HTTP
  // client, which every copy of the Client shares, so a borrowed Client sets
  // it too.
  void SetBudget(Duration left) const;
  // Whether a request failed because the budget cut it short.
  bool BudgetSpent() const;

  // GET BaseURL + path (path starts with "/"), reading at most `limit` bytes
  // of a successful body. A Token or BaseURL holding a control character
  // fails before anything is sent (the token is not shown, the URL is
  // redacted). 404 fails with the private-repo hint; any other status of
  // 300 or more fails with the status line and a trimmed excerpt of at most
  // kRefusalExcerpt bytes of the body.
  Result<Response> get(std::string_view path, size_t limit) const;

  // The newest `limit` tasks of `repo`, sorted by ID, largest first; a limit
  // of zero or less is sent as given and leaves the list whole.
  Result<std::vector<Task>> Tasks(std::string_view repo, int64_t limit) const;
  // The releases of `repo` in the server's order.
  Result<std::vector<Release>> Releases(std::string_view repo, int64_t limit) const;
  // The release of `repo` tagged `tag`, however old, through the
  // release-by-tag route (the tag escaped as one path segment); nullopt
  // without a failure when the server answers 404: no release has that tag.
  Result<std::optional<Release>> ReleaseByTag(std::string_view repo, std::string_view tag) const;

  // The log of task `taskID` through the API route (needs the token): at
  // most kLogLimit bytes, byte for byte. An answer whose Content-Disposition
  // file name ends in "-<n>.log" with n not taskID is another job's log and
  // a failure.
  Result<std::string> LogAPI(std::string_view repo, int64_t taskID) const;
  // The log of job `jobIndex` of run `run` through the public web route, the
  // same way; `taskID` is the task that job is expected to be, checked
  // against the file name as in LogAPI. An HTML page (a login form) fails.
  Result<std::string> LogWeb(std::string_view repo, int64_t run, int64_t jobIndex,
                             int64_t taskID) const;

  // The run routes of Gitea 1.25 and later (client_runs.cc). Each reads the
  // first page it is asked for (the server takes a limit of 0 or less as 30
  // and caps it at 50). Refused where the server lacks the route or keeps it
  // from this token; any other failure is worded as get words it.
  //
  // Page `page` of the runs of `repo`, newest first.
  Offer<RunList> Runs(std::string_view repo, int64_t page, int64_t limit) const;
  // The jobs of the run with ID `runID` (not its run number).
  Offer<JobList> RunJobs(std::string_view repo, int64_t runID, int64_t limit) const;
  // The jobs of `repo` no runner has taken: those waiting for one (queued)
  // and those held back by needs: or an approval (waiting).
  Offer<JobList> PendingJobs(std::string_view repo, int64_t limit) const;
  // The log of job `jobID` through the API route, which the server keys by
  // job ID and answers with the log of the job's latest task; as LogAPI, a
  // file name naming a task other than `taskID` is a failure.
  Result<std::string> LogAPIJob(std::string_view repo, int64_t jobID, int64_t taskID) const;
};

// A path segment: letters, digits and -_.~$&+:=@ pass, every other byte
// becomes %XX (upper-case hex).
std::string PathEscape(std::string_view segment);

// The file name a Content-Disposition value gives (filename*=UTF-8''... is
// preferred over filename=, percent escapes decoded), or "" without one.
std::string DispositionFileName(std::string_view header);
// The task ID in a log file name of the form <anything>-<digits>.log, or -1
// when the name has another form.
int64_t LogFileTaskID(std::string_view fileName);

// Where the server's log store keeps the compressed log of a task:
// "<dir>/<owner>/<repo>/<taskID mod 256 as %02x>/<taskID>.log.zst". Nothing
// is escaped or checked.
std::string ZstPath(std::string_view dir, std::string_view owner, std::string_view repo,
                    int64_t taskID);

}  // namespace gitea
