// Client: the one object through which the program reaches the forge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"
#include "base/http.h"
#include "gitea/records.h"
#include "gitea/workflow.h"

namespace gitea {

// Receives a log as it arrives, in pieces; it owns what it does with them.
using LogWriter = std::function<void(std::string_view bytes)>;

// How a streamed log ended: the bytes handed to the writer, and the failure
// if the source failed. A failure with nothing written left no trace, and
// another source may be tried; one after bytes were written is a log cut
// short, which no other source can mend without repeating those bytes.
struct LogOutcome {
  int64_t Written = 0;
  base::Failure Err;
  // The task the answer's file name names ("<workflow>-<job>-<task>.log"),
  // 0 when no answer came or it named none.
  int64_t TaskID = 0;
  // The first answer's status (200, 206 or 416; 0 without one), the offset
  // in the log of the first byte written (0 for a whole log) and the log's
  // length as the last answer told it (a Content-Range's total, or the
  // bytes of a whole answer read to its end); -1 where none told.
  long Status = 0;
  int64_t Start = 0;
  int64_t Size = -1;
  // The status of an answer of 300 or more that failed the route, else 0.
  long Refusal = 0;
};

// One HTTP log route of one job, as ReadLog and TailLog take it: the path,
// whether it is the public web route (whose answers may be pages), and the
// task every answer must name (0: the task the first answer names).
struct LogTarget {
  std::string Path;
  bool Web = false;
  int64_t TaskID = 0;
};

// How often a log transfer cut short after its first byte is resumed, with
// a range request from the byte reached, before it fails.
constexpr int kLogResumes = 3;

// Bytes of an answer the client holds in memory at most: each listing (the
// task, run, job and release lists) and every answer held at once, all
// together, so that requests sent together hold no more between them than
// one may alone. Logs are streamed (ReadLog) and have no bound.
constexpr size_t kHeldAnswerLimit = 64 * 1024 * 1024;

// The most rows Gitea puts on one page of any list.
constexpr int64_t kMaxPage = 50;
// The most pages a list read whole takes: 100,000 rows of 50. A server that
// counts more rows than that (or answers every page with rows never seen)
// is not followed further.
constexpr int64_t kMaxListPages = 2000;

class Pages;
class Round;

class Client {
 public:
  // Made by New only.
  Client() = default;

  // The base URL is `url` without trailing "/"; never fails (a malformed URL
  // shows at the first request). `timeout` covers one whole request,
  // redirects and body included; a log transfer is bounded by `stall`
  // instead, the longest it may wait for a byte. The program always uses
  // 60 s for both.
  static Client New(std::string_view url, std::string owner, std::string token,
                    base::Duration timeout = base::Seconds(60),
                    base::Duration stall = base::Seconds(60));

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Owner() const { return owner_; }
  bool HasToken() const { return !token_.empty(); }

  // Bounds every later request by a time budget that ends `left` from now
  // (HTTPClient::SetBudget): each request's time-out is then the time left,
  // at most its own and at least one second. The budget belongs to the HTTP
  // client, which every copy of the Client shares.
  void SetBudget(base::Duration left) const;
  // Whether a request failed because the budget cut it short.
  bool BudgetSpent() const;

  // The newest `limit` tasks of `repo`, sorted by ID, largest first; a
  // limit of zero or less is every task. Asked page by page (at most 50
  // rows a page, as the server gives), every version with a page number,
  // until enough rows came, a page came short or a page brought no task
  // not seen before (a server that ignores the page answers the same one
  // again). At most the pages the limit needs are read, or for every task
  // those the first page's total_count needs (at most kMaxListPages); one
  // more where a row came twice, as a task made between two pages moves
  // the rows by one.
  base::Result<std::vector<Task>> Tasks(std::string_view repo, int64_t limit) const;
  // The first `limit` releases of `repo` in the server's order.
  base::Result<std::vector<Release>> Releases(std::string_view repo, int64_t limit) const;
  // The release of `repo` tagged `tag`, however old, through the
  // release-by-tag route (the tag escaped as one path segment); nullopt
  // without a failure when the server answers 404, or a release whose tag
  // differs from `tag` in case alone (Gitea matches tags so): no release
  // has that tag. A release of another tag is a failure.
  base::Result<std::optional<Release>> ReleaseByTag(std::string_view repo,
                                                    std::string_view tag) const;

  // The log of job `jobID` through the API route (needs the token), byte
  // for byte and whole, to `out` as it arrives. The server keys the route by
  // job ID and answers with the log of the job's latest task. An answer
  // whose Content-Disposition file name ends in "-<n>.log" with n not
  // `taskID` is another task's log, and one of type text/html a page:
  // either is a failure before anything is written. A taskID of 0 takes the
  // task the answer names.
  LogOutcome LogAPI(std::string_view repo, int64_t jobID, int64_t taskID,
                    const LogWriter& out) const;
  // The log of job `job` of run `run` through the public web route, the
  // same way: run number and job index up to Gitea 1.25, run ID and job ID
  // from 1.26. `taskID` is the task that job is expected to be, checked
  // against the file name as in LogAPI; 0 takes the task the answer names.
  // An HTML page (text/html, or a first byte other than white space and a
  // byte-order mark that is "<": a login form) fails before anything is
  // written; at most 64 KiB of leading white space is held back to tell. An
  // answer of white space alone is a log.
  LogOutcome LogWeb(std::string_view repo, int64_t run, int64_t job, int64_t taskID,
                    const LogWriter& out) const;

  // The targets LogAPI and LogWeb read.
  LogTarget APIJobLogTarget(std::string_view repo, int64_t jobID, int64_t taskID) const;
  LogTarget WebLogTarget(std::string_view repo, int64_t run, int64_t job, int64_t taskID) const;
  // The log of `target` from byte `from` on, to `out` as it arrives: the
  // whole answer for 0, else "Range: bytes=<from>-" (Gitea serves both log
  // routes with Go's http.ServeContent: 206 and its Content-Range, or 416
  // with "bytes */<size>" past the end, which is nothing new where the size
  // is `from`; a server that ignores Range answers 200, whose first `from`
  // bytes are skipped). A transfer cut short after its first byte resumes
  // from the byte reached, up to kLogResumes times; every answer must name
  // the same task. Each byte goes to `out` once.
  LogOutcome ReadLog(const LogTarget& target, int64_t from, const LogWriter& out) const;
  // The last `lines` lines of the log of `target` to `out`, in one piece at
  // the end: asked from the end with ranges ("bytes=-65536", then the bytes
  // before, twice as many each time) until they hold those lines or reach
  // the start. A line is what a line feed ends, and the text after the last
  // one. A server that ignores Range (200) is read whole, keeping the last
  // lines as it comes. Memory is bounded by the lines kept and one piece.
  LogOutcome TailLog(const LogTarget& target, int64_t lines, const LogWriter& out) const;

  // The run routes of Gitea 1.25 and later (run_routes.cc). Refused where
  // the server lacks the route or keeps it from this caller (the lists need
  // a token; 1.25 gives them to the owner and site admins only); any other
  // failure is worded as every request's.
  //
  // Page `page` of the runs of `repo`, newest first, `limit` rows a page.
  Refusable<WorkflowRunList> Runs(std::string_view repo, int64_t page, int64_t limit) const;
  // The runs of `repo` made for commit `sha` (the full SHA: the server
  // matches it exactly), newest first.
  Refusable<WorkflowRunList> RunsOfCommit(std::string_view repo, std::string_view sha,
                                          int64_t limit) const;
  // The newest `limit` statuses of commit `sha` (full or abbreviated),
  // newest first; every version has the route, and it answers anyone who
  // may read the repository.
  Refusable<std::vector<CommitStatus>> CommitStatuses(std::string_view repo, std::string_view sha,
                                                      int64_t limit) const;
  // The run with ID `runID` (not its run number); readable by anyone who
  // may read the repository.
  Refusable<WorkflowRun> RunByID(std::string_view repo, int64_t runID) const;
  // Every job of the run with ID `runID` (from 1.27: of its latest
  // attempt), asked `limit` rows a page (at most 50): the pages the first
  // page's total_count needs (at most kMaxListPages), read until one comes
  // short or brings no job not seen before. TotalCount is the first page's.
  Refusable<WorkflowJobList> RunJobs(std::string_view repo, int64_t runID, int64_t limit) const;
  // The jobs of `repo` that are held back, wait for a runner or run, on
  // every page as RunJobs reads them.
  Refusable<WorkflowJobList> ActiveJobs(std::string_view repo, int64_t limit) const;
  // The jobs of every repository of the owner that are held back, wait for
  // a runner or run (Gitea 1.25 and later), on every page as RunJobs reads
  // them, each naming its repository in its address: the token's user's
  // (/user/actions/jobs) when `tokenUser`, else the organisation's
  // (/orgs/{owner}/actions/jobs). Refused without a token, where the owner
  // is no organisation, and where the caller may not list them (1.25: the
  // organisation's owners only; from 1.26 its members too).
  Refusable<WorkflowJobList> OwnerActiveJobs(bool tokenUser, int64_t limit) const;
  // Pull request `number` of `repo` (every version; it answers anyone who
  // may read the repository's code). An unknown number is refused (404).
  Refusable<PullRequest> Pull(std::string_view repo, int64_t number) const;
  // What a re-run asks for: every job of the run, its failed and cancelled
  // ones (and, as Gitea adds them, the jobs that need them), or one job.
  enum class RerunScope { kRun, kFailed, kJob };
  // The answer of a re-run (Gitea 1.26 and later, a token with write access
  // to the repository): 201 with the run as reset (kRun), nothing (kFailed)
  // or the job re-run (kJob; from 1.27 the new row of the new attempt). The
  // run is `runID`, the job `jobID` (kJob only). The one request that is no
  // GET: a POST with an empty body. A refusal other than 404 keeps Gitea's
  // own words for it, the message of its JSON error, in Reason.
  struct RerunAnswer {
    WorkflowRun Run;
    WorkflowJob Job;
    std::string Reason;
  };
  Refusable<RerunAnswer> Rerun(std::string_view repo, int64_t runID, RerunScope scope,
                               int64_t jobID) const;
  // The server's version, asked once: the route answers anyone.
  base::Result<ServerVersion> Version() const;
  // Whether Version has been answered already, so that it asks nothing.
  bool VersionKnown() const { return version_->has_value(); }
  // The version asked afresh (Version then answers it without asking), with
  // the answer's Date header, "" without one.
  struct DatedVersion {
    ServerVersion Version;
    std::string Date;
  };
  Refusable<DatedVersion> VersionWithDate() const;
  // The login of the token's user (/api/v1/user). Refused without a token
  // and for a token the server does not know (401), and for one without
  // the read:user scope (403).
  Refusable<std::string> TokenUser() const;

 private:
  // Lets the transport's tests reach the request path.
  friend struct ClientTestAccess;
  // A round's handles build their requests with the routes' paths and send
  // them through the request path.
  friend class Pages;
  friend class Round;

  // A request sent on the request path: its ticket, or the failure that kept
  // it from going out.
  struct Started {
    std::optional<base::HTTPClient::Ticket> Ticket;
    base::Failure Err;
    std::string Path;  // the request's, for the words of a refusal
  };

  // The one request path every route takes: GET base URL + path (path
  // starts with "/"), reading at most `limit` bytes of a successful body. A
  // token or base URL holding a control character fails before anything is
  // sent (the token is not shown, the URL is redacted). 404 fails with the
  // private-repo hint; any other status of 300 or more with the status line
  // and a trimmed excerpt of at most kRefusalExcerpt bytes of the body.
  // Refused tells 401, 403, 404 and 405 apart, whose bodies are read so the
  // connection is kept. With a sink, a successful body goes to it as it
  // arrives, without a limit (HTTPClient::Stream).
  // With a `range` (and a sink), as HTTPClient::StreamRange. An answer that
  // fails by its status comes with the failure, headers and excerpt.
  Refusable<base::Response> request(std::string_view path, size_t limit,
                                    const base::BodySink* sink = nullptr,
                                    std::string_view range = {},
                                    base::Method method = base::Method::kGet) const;
  // request in two steps: start sends, finish waits for the answer and
  // judges it; drop waits for it and drops it.
  Started start(std::string_view path, size_t limit, const base::BodySink* sink = nullptr,
                std::string_view range = {}, base::Method method = base::Method::kGet) const;
  Refusable<base::Response> finish(Started started) const;
  void drop(Started started) const;
  // Streams the log answer of `path` to `out` for the Log* routes: fails
  // before writing when the file name names a task other than `taskID`
  // (unless it is 0), when the answer is of type text/html and, for the
  // web route, when it is an HTML page. With a range asked, a 206 must
  // start at `from` where that is not negative, and of a 200 the first
  // `from` bytes are skipped; a 416 fails, with the status and the size.
  enum class LogRoute { kAPI, kWeb };
  struct LogPart {
    std::string Range;  // as HTTPClient::StreamRange takes it; "" for all
    int64_t From = 0;   // the first byte asked, -1 for a suffix
  };
  LogOutcome streamLog(std::string_view path, int64_t taskID, LogRoute route, const LogWriter& out,
                       const LogPart& part) const;
  // ReadLog's transfer of the range `part` asks, resumed where it is cut:
  // the range's end, once an answer told it, bounds the resumed ones.
  LogOutcome transferLog(const LogTarget& target, LogPart part, int64_t to,
                         const LogWriter& out) const;
  // request for a JSON answer decoded by `decode`, bounded by kHeldAnswerLimit.
  template <class T>
  Refusable<T> requestJSON(std::string_view path, std::string_view what,
                           base::Failure (*decode)(std::string_view, T*)) const;
  // A JSON answer `r` decoded as requestJSON decodes it.
  template <class T>
  static Refusable<T> decodeJSON(Refusable<base::Response> r, std::string_view what,
                                 base::Failure (*decode)(std::string_view, T*));
  // Pages sent ahead of the one read, where a list's count tells that they
  // hold rows: a few, so that a count that lies costs a few requests.
  static constexpr int64_t kPagesAhead = 3;
  // The pages of the task list Tasks sends first: the first, and the second
  // where the limit needs more than one.
  static std::vector<int64_t> firstTaskPages(int64_t limit);
  // The task list as Tasks reads it, from `pages` (the task list's, `limit`
  // rows a page at most 50, the first pages sent or not).
  static base::Result<std::vector<Task>> readTasks(Pages& pages, int64_t limit);
  // The login an answer of /api/v1/user names, as TokenUser gives it.
  static Refusable<std::string> readTokenUser(Refusable<base::Response> r);
  // Every job of a job list from `pages` (page 1 sent or not), `limit` rows
  // a page, as RunJobs reads them.
  static Refusable<WorkflowJobList> readJobs(Pages& pages, int64_t limit);

  // The paths of the routes.
  std::string tasksPath(std::string_view repo, int64_t limit, int64_t page) const;
  std::string releasesPath(std::string_view repo, int64_t limit) const;
  std::string releaseByTagPath(std::string_view repo, std::string_view tag) const;
  std::string runsPath(std::string_view repo, int64_t page, int64_t limit) const;
  std::string runsOfCommitPath(std::string_view repo, std::string_view sha, int64_t limit) const;
  std::string commitStatusesPath(std::string_view repo, std::string_view sha, int64_t limit) const;
  std::string runPath(std::string_view repo, int64_t runID) const;
  std::string runJobsPath(std::string_view repo, int64_t runID, int64_t limit,
                          int64_t page = 1) const;
  std::string activeJobsPath(std::string_view repo, int64_t limit, int64_t page = 1) const;
  std::string ownerActiveJobsPath(bool tokenUser, int64_t limit, int64_t page) const;
  std::string pullPath(std::string_view repo, int64_t number) const;
  static std::string versionPath();
  // Keeps the version's answer for the copies of the client.
  base::Result<ServerVersion> keepVersion(base::Result<ServerVersion> v) const;

  std::string baseURL_;
  std::string owner_;
  std::string token_;  // empty: anonymous
  std::shared_ptr<::base::HTTPClient> http_;
  // The version once asked, shared by the copies of one client.
  std::shared_ptr<std::optional<base::Result<ServerVersion>>> version_;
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

// The owner and repository as the server spells them in `runPage`, a run's
// address ("<base>/<owner>/<repo>/actions/runs/<key>", a task's url or a
// run's html_url), where they are `owner` and `repo` but for ASCII case; as
// given otherwise. The API matches names whatever their case, the log
// store's file system does not.
struct RepoNames {
  std::string Owner;
  std::string Repo;
};
RepoNames SpelledAsServer(std::string_view runPage, std::string_view owner, std::string_view repo);

}  // namespace gitea
