// ServeGitea: the Actions routes of a scripted repository, in the shapes of
// the Gitea version played.
#include "testing/fake_gitea.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace testing {
namespace {

using nlohmann::json;

// Gitea writes an unset time of the run routes as the Unix epoch.
constexpr const char* kUnset = "1970-01-01T00:00:00Z";
constexpr const char* kStarted = "2025-06-12T14:18:09Z";
constexpr const char* kStopped = "2025-06-12T14:23:58Z";

testing::Answer json200(const json& body) { return {.Body = body.dump()}; }

struct Query {
  std::multimap<std::string, std::string> Params;
  bool Has(const std::string& key) const { return Params.contains(key); }
  int64_t Int(const std::string& key) const {
    auto it = Params.find(key);
    int64_t v = 0;
    if (it != Params.end())
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    return v;
  }
};

Query parseQuery(std::string_view q) {
  Query out;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const size_t eq = pair.find('=');
    out.Params.emplace(std::string(pair.substr(0, eq)),
                       eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    q.remove_prefix(amp == std::string_view::npos ? q.size() : amp + 1);
  }
  return out;
}

// The number at the start of s up to `suffix` (or the end), as "81" in
// "81/logs"; -1 if s has another form.
int64_t idBefore(std::string_view s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return -1;
  s.remove_suffix(suffix.size());
  int64_t id = -1;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? id : -1;
}

// Gitea's paging of every list played (utils.GetListOptions read by
// db.FindAndCount): the limit is 30 when 0 or less (or missing) and 50 when
// above 50. A page below 1 (or missing, or not a number) is every row,
// whatever the limit, up to 1.25; from 1.26 it is page 1.
template <class T>
std::vector<T> paged(const std::vector<T>& rows, const Query& q, Gitea v) {
  const bool firstByDefault = v == Gitea::k1_26 || v == Gitea::k1_27;
  if (q.Int("page") < 1 && !firstByDefault) return rows;
  const int64_t page = std::max<int64_t>(1, q.Int("page"));
  int64_t limit = q.Int("limit");
  limit = limit <= 0 ? 30 : std::min<int64_t>(limit, 50);
  const int64_t size = static_cast<int64_t>(rows.size());
  const int64_t from = std::min(size, (page - 1) * limit);
  const int64_t to = std::min(size, from + limit);
  return std::vector<T>(rows.begin() + from, rows.begin() + to);
}

bool active(const std::string& s) {
  return s == "blocked" || s == "waiting" || s == "running" || s == "cancelling";
}

// The run routes' status and conclusion for Gitea's own word.
std::pair<std::string, std::string> apiStatus(const std::string& s) {
  if (s == "waiting") return {"queued", ""};
  if (s == "blocked") return {"waiting", ""};
  if (s == "running" || s == "cancelling") return {"in_progress", ""};
  return {"completed", s};
}

// Unix seconds as the run routes write a step's times: RFC 3339 in UTC,
// whole seconds; 0 (never started or stopped) is the epoch.
std::string unixTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char out[32];
  strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// The run's status as Gitea aggregates it from its jobs. Up to 1.26 a
// cancelled job outranks running ones; 1.27 keeps a run pending while any
// job is, and lets a failure marked continue-on-error pass.
std::string runStatus(const GiteaRun& run, Gitea v) {
  const bool v127 = v == Gitea::k1_27;
  bool allOK = !run.Jobs.empty(), allSkipped = !run.Jobs.empty();
  bool failure = false, cancelled = false, cancelling = false, running = false, waiting = false,
       blocked = false;
  for (const GiteaJob& j : run.Jobs) {
    const bool passed = v127 && j.ContinueOnError && j.Status == "failure";
    allOK = allOK && (j.Status == "success" || j.Status == "skipped" || passed);
    allSkipped = allSkipped && j.Status == "skipped";
    failure = failure || (j.Status == "failure" && !passed);
    cancelled = cancelled || j.Status == "cancelled";
    cancelling = cancelling || j.Status == "cancelling";
    running = running || j.Status == "running";
    waiting = waiting || j.Status == "waiting";
    blocked = blocked || j.Status == "blocked";
  }
  if (allSkipped) return "skipped";
  if (allOK) return "success";
  if (v127) {
    if (cancelling) return "cancelling";
    if (running) return "running";
    if (waiting) return "waiting";
    if (blocked) return "blocked";
    if (cancelled) return "cancelled";
    if (failure) return "failure";
    return "unknown";
  }
  if (cancelled) return "cancelled";
  if (running) return "running";
  if (waiting) return "waiting";
  if (failure) return "failure";
  if (blocked) return "blocked";
  return "unknown";
}

// The path of a server's address ("" for "http://127.0.0.1:4000", "/git"
// for "https://example.org/git"): Gitea's sub-path, which leads every path
// it writes.
std::string subPathOf(std::string_view base) {
  const size_t scheme = base.find("://");
  const size_t path = base.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) return "";
  std::string out(base.substr(path));
  while (out.ends_with('/')) out.pop_back();
  return out;
}

class Repo {
 public:
  Repo(std::string base, std::string owner, std::string repo,
       std::vector<std::vector<GiteaRun>> moments, Gitea version, bool priv)
      : owner_(std::move(owner)),
        repo_(std::move(repo)),
        web_(base + "/" + owner_ + "/" + repo_),
        subPath_(subPathOf(base)),
        api_(base + "/api/v1/repos/" + owner_ + "/" + repo_),
        moments_(std::move(moments)),
        v_(version),
        private_(priv) {
    if (moments_.empty()) moments_.emplace_back();
    for (std::vector<GiteaRun>& m : moments_) {
      for (GiteaRun& r : m) {
        std::sort(r.Jobs.begin(), r.Jobs.end(),
                  [](const GiteaJob& a, const GiteaJob& b) { return a.ID < b.ID; });
      }
    }
  }

  std::optional<testing::Answer> Respond(const Request& req) {
    std::string_view target = req.Target;
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const Query q = parseQuery(mark == std::string_view::npos ? "" : target.substr(mark + 1));
    const bool token = req.HasHeader("Authorization");
    if (path == "/api/v1/version" || (forgejo() && path == "/api/forgejo/v1/version")) {
      return dated(json200({{"version", GiteaVersionText(v_)}}));
    }
    // The token's user (routers/api/v1/user GetAuthenticatedUser, behind
    // reqToken): on 1.25 k1_25OwnerOnly plays a token of someone else.
    if (path == "/api/v1/user") {
      if (!token) return dated(GiteaError(401, "token is required"));
      const std::string login = v_ == Gitea::k1_25OwnerOnly ? "visitor" : owner_;
      return dated(json200({{"id", 2}, {"login", login}, {"full_name", ""}, {"is_admin", false}}));
    }

    const std::string webPrefix = "/" + owner_ + "/" + repo_ + "/actions/runs/";
    if (path.starts_with(webPrefix)) {
      tick(req.Target);
      return webLog(path.substr(webPrefix.size()), token, req.Header("Range"));
    }
    const std::string prefix = "/api/v1/repos/" + owner_ + "/" + repo_ + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    if (private_ && !token) return GiteaError(404, "The target couldn't be found.");
    const std::string_view route = path.substr(prefix.size());
    if (const int64_t n = idBefore(route.starts_with("pulls/") ? route.substr(6) : "", "");
        n >= 0) {
      tick(req.Target);
      return pull(n);
    }
    if (route.starts_with("commits/") && route.ends_with("/statuses")) {
      tick(req.Target);
      return statuses(route.substr(8, route.size() - 8 - 9));
    }
    if (req.Method != "GET" && !route.starts_with("actions/")) return GiteaError(405, "");
    if (!route.starts_with("actions/")) return std::nullopt;
    const std::string_view rest = route.substr(8);
    if (req.Method != "GET") return rerun(rest, token);
    tick(req.Target);

    if (rest == "tasks") return json200(tasks(q));
    if (const int64_t job = idBefore(rest.starts_with("jobs/") ? rest.substr(5) : "", "/logs");
        job >= 0) {
      if (v_ == Gitea::k1_23 || forgejo()) return std::nullopt;
      if (!token) return GiteaError(401, "token is required");
      return apiLog(job, req.Header("Range"));
    }
    if (v_ == Gitea::k1_23 || v_ == Gitea::k1_24 || v_ == Gitea::kForgejo11) return std::nullopt;
    if (v_ == Gitea::kForgejo15) return forgejoRuns(rest, q);
    if (const int64_t run = idBefore(rest.starts_with("runs/") ? rest.substr(5) : "", "/jobs");
        run >= 0) {
      return runJobs(run, q);
    }
    if (const int64_t run = idBefore(rest.starts_with("runs/") ? rest.substr(5) : "", "");
        run >= 0) {
      return runByID(run);
    }
    if (rest != "runs" && rest != "jobs") return std::nullopt;
    if (!token) return GiteaError(401, "token is required");
    // 1.25 keeps the repository-wide lists to the owner and site admins.
    if (v_ == Gitea::k1_25OwnerOnly) return GiteaError(403, "user should be the owner of the repo");
    return rest == "runs" ? runs(q) : jobs(q);
  }

  std::vector<std::vector<GiteaPull>> Pulls;

  const std::string& Owner() const { return owner_; }
  Gitea Version() const { return v_; }
  // The rows of this repository on an owner-wide job list asked with
  // `target`, which counts as a route of this repository asked in its
  // moment.
  std::vector<json> OwnerJobRows(const std::string& target, const Query& q) {
    tick(target);
    return jobRows(q);
  }

 private:
  // GetPullRequest (routers/api/v1/repo/pull.go), the fields read of it:
  // the head (PRBranchInfo) names its branch and that branch's tip.
  testing::Answer pull(int64_t number) const {
    if (!Pulls.empty()) {
      for (const GiteaPull& p : Pulls[std::min(now_, Pulls.size() - 1)]) {
        if (p.Number != number) continue;
        const json branch = {
            {"label", "feature"}, {"ref", "feature"}, {"sha", p.HeadSHA}, {"repo_id", 3}};
        return json200({{"id", 100 + number},
                        {"number", number},
                        {"state", p.State},
                        {"merged", false},
                        {"head", branch},
                        {"base", {{"label", "main"}, {"ref", "main"}, {"repo_id", 3}}}});
      }
    }
    return GiteaError(404, "The target couldn't be found.");
  }
  // With the Date header Go's HTTP server writes on every answer: now, to
  // the second.
  static testing::Answer dated(testing::Answer a) {
    a.Headers.emplace_back("Date", HTTPDate(std::time(nullptr)));
    return a;
  }

  bool byID() const { return v_ == Gitea::k1_26 || v_ == Gitea::k1_27; }
  bool forgejo() const { return v_ == Gitea::kForgejo11 || v_ == Gitea::kForgejo15; }

  // A poll asks each route once: a route asked again starts the next moment.
  void tick(const std::string& target) {
    if (seen_.insert(target).second) return;
    seen_ = {target};
    if (now_ + 1 < moments_.size()) ++now_;
  }

  const std::vector<GiteaRun>& moment() const { return moments_[now_]; }

  // The re-run routes (routers/api/v1/repo/action.go, services/actions/
  // rerun.go): the re-run is made at once, and the run as it left it is the
  // next moment.
  testing::Answer rerun(std::string_view rest, bool token) {
    if (!byID()) return GiteaError(404, "not found");
    if (!rest.starts_with("runs/")) return GiteaError(405, "");
    rest.remove_prefix(5);
    const size_t slash = rest.find('/');
    const int64_t id = idBefore(rest.substr(0, slash), "");
    const std::string_view what = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    int64_t jobID = -1;
    if (what.starts_with("jobs/")) jobID = idBefore(what.substr(5), "/rerun");
    if (id < 0 || (what != "rerun" && what != "rerun-failed-jobs" && jobID < 0)) {
      return GiteaError(404, "not found");
    }
    if (!token) return GiteaError(401, "token is required");
    const auto found = std::find_if(moment().begin(), moment().end(),
                                    [id](const GiteaRun& r) { return r.ID == id; });
    if (found == moment().end()) return GiteaError(404, "run not found");
    GiteaRun run = *found;
    for (const GiteaJob& j : run.Jobs) {
      if (active(j.Status)) return GiteaError(400, "this workflow run is not done");
    }
    size_t target = run.Jobs.size();
    for (size_t i = 0; i < run.Jobs.size(); ++i) {
      if (run.Jobs[i].ID == jobID) target = i;
    }
    if (jobID >= 0 && target == run.Jobs.size()) {
      return GiteaError(404, "workflow job with id " + std::to_string(jobID));
    }
    // The jobs re-run: all; the failed and cancelled (1.27: none is all);
    // or the one.
    std::vector<bool> again(run.Jobs.size(), what == "rerun");
    bool any = false;
    for (size_t i = 0; i < run.Jobs.size(); ++i) {
      const std::string& s = run.Jobs[i].Status;
      if (what == "rerun-failed-jobs") again[i] = s == "failure" || s == "cancelled";
      if (jobID >= 0) again[i] = i == target;
      any = any || again[i];
    }
    if (!any && v_ == Gitea::k1_27) again.assign(run.Jobs.size(), true);
    if (v_ == Gitea::k1_27) run.Attempt = std::max<int64_t>(1, run.Attempt) + 1;
    int64_t next = 0;
    for (const std::vector<GiteaRun>& m : moments_) {
      for (const GiteaRun& r : m) {
        for (const GiteaJob& j : r.Jobs) next = std::max(next, j.ID);
      }
    }
    for (size_t i = 0; i < run.Jobs.size(); ++i) {
      GiteaJob& j = run.Jobs[i];
      if (v_ == Gitea::k1_27) j.ID = ++next;
      if (!again[i]) continue;
      j.Status = "waiting";
      j.Steps.clear();
      j.Log.clear();
    }
    std::vector<GiteaRun> after = moment();
    for (GiteaRun& r : after) {
      if (r.ID == id) r = run;
    }
    moments_.insert(moments_.begin() + static_cast<std::ptrdiff_t>(now_) + 1, std::move(after));
    ++now_;
    seen_.clear();
    testing::Answer a;
    a.Status = 201;
    if (what == "rerun") a.Body = runJSON(run).dump();
    if (what == "rerun-failed-jobs") a.ContentType = "";
    if (jobID >= 0) a.Body = jobJSON(run, run.Jobs[target], target).dump();
    return a;
  }

  std::vector<const GiteaRun*> newestRunsFirst() const {
    std::vector<const GiteaRun*> out;
    for (const GiteaRun& r : moment()) out.push_back(&r);
    std::sort(out.begin(), out.end(),
              [](const GiteaRun* a, const GiteaRun* b) { return a->ID > b->ID; });
    return out;
  }

  std::string runLink(const GiteaRun& r) const {
    return web_ + "/actions/runs/" + std::to_string(byID() ? r.ID : r.Number);
  }

  json tasks(const Query& q) const {
    std::vector<gitea::Task> all;
    for (const GiteaRun& r : moment()) {
      for (const GiteaJob& j : r.Jobs) {
        for (const GiteaTask& t : j.Tasks) {
          gitea::Task task;
          task.ID = t.ID;
          task.Name = j.Name;
          task.HeadBranch = "main";
          task.RunNumber = r.Number;
          task.Status = t.Status;
          task.DisplayTitle = r.Title;
          task.WorkflowID = "ci.yml";
          task.URL = runLink(r);
          task.HeadSHA = r.HeadSHA;
          task.Event = r.Event;
          all.push_back(std::move(task));
        }
      }
    }
    std::sort(all.begin(), all.end(),
              [](const gitea::Task& a, const gitea::Task& b) { return a.ID > b.ID; });
    const size_t total = all.size();
    json body = json::parse(TaskListJSON(paged(all, q, v_)));
    body["total_count"] = total;
    return body;
  }

  json runJSON(const GiteaRun& r) const {
    const auto [status, conclusion] = apiStatus(runStatus(r, v_));
    json j = {
        {"id", r.ID},
        {"url", api_ + "/actions/runs/" + std::to_string(r.ID)},
        {"html_url", runLink(r)},
        {"display_title", r.Title},
        {"path", "ci.yml@refs/heads/main"},
        {"event", r.Event},
        {"run_attempt", v_ == Gitea::k1_27 ? std::max<int64_t>(1, r.Attempt) : 0},
        {"run_number", r.Number},
        {"head_sha", r.HeadSHA},
        {"head_branch", "main"},
        {"status", status},
        {"actor", {{"id", 1}, {"login", owner_}}},
        {"trigger_actor", {{"id", 1}, {"login", owner_}}},
        {"repository", {{"id", 3}, {"name", repo_}, {"owner", {{"id", 1}, {"login", owner_}}}}},
        {"started_at", kStarted},
        {"completed_at", status == "completed" ? kStopped : kUnset}};
    // 1.25 and 1.26 write an unknown status as no status at all, 1.26 as
    // completed.
    if (status == "completed" && conclusion == "unknown") {
      j["status"] = v_ == Gitea::k1_25 || v_ == Gitea::k1_25OwnerOnly ? "" : "completed";
    } else if (!conclusion.empty()) {
      j["conclusion"] = conclusion;
    }
    return j;
  }

  testing::Answer runs(const Query& q) const {
    std::vector<json> rows;
    const auto sha = q.Params.find("head_sha");
    for (const GiteaRun* r : newestRunsFirst()) {
      // The filter matches the full SHA exactly.
      if (sha != q.Params.end() && sha->second != r->HeadSHA) continue;
      rows.push_back(runJSON(*r));
    }
    const size_t total = rows.size();
    return json200({{"workflow_runs", paged(rows, q, v_)}, {"total_count", total}});
  }

  // The rows Gitea has written for one job of a run made by a push or a
  // pull request, oldest first, as {state, description}. Up to 1.25 a row is
  // written when the state changes: pending from the moment the run was
  // made, then the job's ending (up to 1.24 a skipped job reads success).
  // From 1.26 a row is also written when the description changes, so a job
  // that ran has a pending row for each step it went through.
  std::vector<std::pair<std::string, std::string>> statusRows(const GiteaJob& j) const {
    const bool v127 = v_ == Gitea::k1_27;
    const auto described = [&](const std::string& s) -> std::string {
      if (s == "blocked") return "Blocked by required conditions";
      if (s == "waiting") return "Waiting to run";
      if (s == "running") return v127 ? "In progress" : "Has started running";
      if (s == "cancelling") return "Canceling";
      if (s == "success") return "Successful in 5m49s";
      if (s == "failure") return "Failing after 5m49s";
      if (s == "cancelled") return v127 ? "Canceled after 5m49s" : "Has been cancelled";
      if (s == "skipped") return v127 ? "Skipped" : "Has been skipped";
      return "Unknown status: 0";
    };
    // The steps the job went through, as far as its state and tasks tell: a
    // job skipped without a task was held back by needs: first.
    std::vector<std::string> steps;
    if (j.Status == "blocked" || (j.Tasks.empty() && j.Status == "skipped")) {
      steps.push_back("blocked");
    } else {
      steps.push_back("waiting");
    }
    if (!j.Tasks.empty() && j.Status != "waiting" && j.Status != "blocked") {
      steps.push_back("running");
    }
    if (j.Status == "cancelling") steps.push_back("cancelling");
    if (!active(j.Status)) steps.push_back(j.Status);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& step : steps) {
      std::string state = active(step) ? "pending" : step == "cancelled" ? "failure" : step;
      if (state == "skipped" && (v_ == Gitea::k1_23 || v_ == Gitea::k1_24 || forgejo()))
        state = "success";
      const bool sameState = !rows.empty() && rows.back().first == state;
      if (sameState && !byID()) continue;
      rows.emplace_back(std::move(state), described(step));
    }
    return rows;
  }

  // A commit's statuses, newest first (Gitea orders them by creation, its
  // ID being an index counted per commit): the rows of every job of the
  // commit's runs made by a push or a pull request, a run's first rows all
  // written the moment it was made. A status's address ends in the full
  // SHA; its target is the job's page as a path under the server's
  // sub-path: the run number and the job's index up to 1.25, the run ID and
  // the job ID from 1.26. Gitea Actions writes them as no user, so the
  // creator is null.
  testing::Answer statuses(std::string_view ref) const {
    std::vector<json> rows;
    std::string sha;
    std::vector<const GiteaRun*> oldestFirst = newestRunsFirst();
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    int64_t id = 0;
    for (const GiteaRun* r : oldestFirst) {
      // Every commit a run names is in the repository.
      if (ref.size() >= 7 && r->HeadSHA.starts_with(ref)) sha = r->HeadSHA;
      const std::string& on = r->StatusSHA.empty() ? r->HeadSHA : r->StatusSHA;
      if (ref.size() < 7 || !on.starts_with(ref)) continue;
      sha = on;
      if (r->Event != "push" && r->Event != "pull_request") continue;
      std::vector<std::vector<std::pair<std::string, std::string>>> byJob;
      for (const GiteaJob& j : r->Jobs) byJob.push_back(statusRows(j));
      // Every job's first row, then the later ones, job by job.
      for (size_t step = 0; step < 2; ++step) {
        for (size_t i = 0; i < r->Jobs.size(); ++i) {
          const GiteaJob& j = r->Jobs[i];
          const std::string target = subPath_ + "/" + owner_ + "/" + repo_ + "/actions/runs/" +
                                     std::to_string(byID() ? r->ID : r->Number) + "/jobs/" +
                                     std::to_string(byID() ? j.ID : int64_t(i));
          const auto& mine = byJob[i];
          for (size_t k = step == 0 ? 0 : 1; k < (step == 0 ? 1 : mine.size()); ++k) {
            rows.push_back({{"id", ++id},
                            {"status", mine[k].first},
                            {"target_url", target},
                            {"description", mine[k].second},
                            {"url", api_ + "/statuses/" + on},
                            {"context", "ci / " + j.Name + " (" + r->Event + ")"},
                            {"creator", nullptr},
                            {"created_at", kStarted},
                            {"updated_at", kStarted}});
          }
        }
      }
    }
    if (sha.empty()) return GiteaError(404, "object does not exist");
    std::reverse(rows.begin(), rows.end());
    return json200(rows);
  }

  testing::Answer runByID(int64_t id) const {
    for (const GiteaRun& r : moment()) {
      if (r.ID == id) return json200(runJSON(r));
    }
    return GiteaError(404, "run not found");
  }

  json jobJSON(const GiteaRun& r, const GiteaJob& j, size_t index) const {
    const bool taken = !active(j.Status) || j.Status == "running" || j.Status == "cancelling";
    const bool hasTask = taken && !j.Tasks.empty();
    const auto [status, conclusion] = apiStatus(j.Status);
    json out = {
        {"id", j.ID},
        {"url", api_ + "/actions/jobs/" + std::to_string(j.ID)},
        {"html_url", runLink(r) + "/jobs/" + std::to_string(byID() ? j.ID : int64_t(index))},
        {"run_id", r.ID},
        {"run_url", api_ + "/actions/runs/" + std::to_string(r.ID)},
        {"name", j.Name},
        {"labels", {"ubuntu-latest"}},
        {"run_attempt", v_ == Gitea::k1_27 ? std::max<int64_t>(1, r.Attempt)
                                           : static_cast<int64_t>(j.Tasks.size())},
        {"head_sha", r.HeadSHA},
        {"head_branch", "main"},
        {"status", status},
        {"steps", nullptr},
        {"created_at", kStarted},
        {"started_at", hasTask ? kStarted : kUnset},
        {"completed_at", status == "completed" && hasTask ? kStopped : kUnset}};
    if (!conclusion.empty()) out["conclusion"] = conclusion;
    if (hasTask) {
      out["runner_id"] = 1;
      out["runner_name"] = "pi5-runner";
    }
    // 1.25 never fills the steps (it reads the task without them); from
    // 1.26 they are the latest task's declared steps, numbered from 0, and
    // [] for a job no runner took. Neither has the web view's "Set up job"
    // and "Complete job".
    if (byID()) {
      out["steps"] = json::array();
      for (size_t i = 0; hasTask && i < j.Steps.size(); ++i) {
        const GiteaStep& st = j.Steps[i];
        const auto [stepStatus, stepConclusion] = apiStatus(st.Status);
        json step = {{"name", st.Name},
                     {"number", i},
                     {"status", stepStatus},
                     {"started_at", unixTime(st.Started)},
                     {"completed_at", unixTime(st.Stopped)}};
        if (!stepConclusion.empty()) step["conclusion"] = stepConclusion;
        out["steps"].push_back(std::move(step));
      }
    }
    return out;
  }

  testing::Answer runJobs(int64_t runID, const Query& q) const {
    for (const GiteaRun& r : moment()) {
      if (r.ID != runID) continue;
      std::vector<json> rows;
      for (size_t i = 0; i < r.Jobs.size(); ++i) rows.push_back(jobJSON(r, r.Jobs[i], i));
      const size_t total = rows.size();
      return json200({{"jobs", paged(rows, q, v_)}, {"total_count", total}});
    }
    return GiteaError(404, "run not found");
  }

  testing::Answer jobs(const Query& q) const {
    std::vector<json> rows = jobRows(q);
    const size_t total = rows.size();
    return json200({{"jobs", paged(rows, q, v_)}, {"total_count", total}});
  }

  // The job list's rows `q` filters, by ID, oldest first, every page.
  std::vector<json> jobRows(const Query& q) const {
    std::vector<json> rows;
    for (const GiteaRun* r : newestRunsFirst()) {
      for (size_t i = 0; i < r->Jobs.size(); ++i) {
        const GiteaJob& j = r->Jobs[i];
        bool wanted = !q.Has("status");
        // The filter's words are GitHub's; in_progress is running only.
        const std::string word =
            j.Status == "cancelling" ? "cancelling" : apiStatus(j.Status).first;
        for (auto [it, end] = q.Params.equal_range("status"); it != end; ++it) {
          wanted = wanted || it->second == word;
        }
        if (wanted) rows.push_back(jobJSON(*r, j, i));
      }
    }
    // Gitea lists the jobs by ID, oldest first.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return a["id"] < b["id"]; });
    return rows;
  }

  // Forgejo's run routes, open to anyone who may read the repository, in
  // its shapes: the run list as Forgejo 12 has it (modules/structs
  // RepoActionRun), a run by ID as its ActionRun and a run's jobs as a bare
  // array of its ActionRunJob. Its runs have no conclusion: status says
  // how they ended, in Forgejo's own words.
  std::optional<testing::Answer> forgejoRuns(std::string_view rest, const Query& q) const {
    const auto sha = q.Params.find("head_sha");
    if (rest == "runs") {
      std::vector<json> rows;
      for (const GiteaRun* r : newestRunsFirst()) {
        if (sha != q.Params.end() && sha->second != r->HeadSHA) continue;
        rows.push_back({{"id", r->ID},
                        {"name", r->Title},
                        {"run_number", r->Number},
                        {"event", r->Event},
                        {"status", runStatus(*r, v_)},
                        {"head_branch", "main"},
                        {"head_sha", r->HeadSHA},
                        {"workflow_id", "ci.yml"},
                        {"url", runLink(*r)},
                        {"triggering_actor", {{"id", 1}, {"login", owner_}}}});
      }
      const size_t total = rows.size();
      return json200({{"workflow_runs", paged(rows, q, v_)}, {"total_count", total}});
    }
    const std::string_view tail = rest.starts_with("runs/") ? rest.substr(5) : "";
    const int64_t jobsOf = idBefore(tail, "/jobs");
    const int64_t runID = jobsOf >= 0 ? jobsOf : idBefore(tail, "");
    if (runID < 0) return std::nullopt;
    for (const GiteaRun& r : moment()) {
      if (r.ID != runID) continue;
      if (jobsOf < 0) {
        return json200({{"id", r.ID},
                        {"title", r.Title},
                        {"repository", {{"id", 3}, {"name", repo_}}},
                        {"workflow_id", "ci.yml"},
                        {"index_in_repo", r.Number},
                        {"trigger_user", {{"id", 1}, {"login", owner_}}},
                        {"prettyref", "main"},
                        {"commit_sha", r.HeadSHA},
                        {"event", r.Event},
                        {"trigger_event", r.Event},
                        {"status", runStatus(r, v_)},
                        {"html_url", runLink(r)}});
      }
      json rows = json::array();
      for (const GiteaJob& j : r.Jobs) {
        const bool taken = !j.Tasks.empty() && j.Status != "waiting" && j.Status != "blocked";
        rows.push_back({{"id", j.ID},
                        {"repo_id", 3},
                        {"owner_id", 0},
                        {"name", j.Name},
                        {"needs", json::array()},
                        {"runs_on", {"ubuntu-latest"}},
                        {"task_id", taken ? j.Tasks.back().ID : 0},
                        {"status", j.Status}});
      }
      return json200(rows);
    }
    return GiteaError(404, "run not found");
  }

  // The log of a job's latest task, named after that task as Gitea names
  // it: <workflow>-<job>-<task ID>.log, served as Go's http.ServeContent
  // serves it (Gitea hands it the log as a seekable reader): the `range`
  // asked, or whole.
  testing::Answer logOf(const GiteaJob& j, const std::string& range) const {
    if (j.Tasks.empty() || j.Status == "waiting" || j.Status == "blocked") {
      return GiteaError(404, "job not started");
    }
    const std::string task = std::to_string(j.Tasks.back().ID);
    const std::string file = "ci-" + j.Name + "-" + task + ".log";
    testing::Answer a;
    a.ContentType = "text/plain; charset=utf-8";
    a.Headers = {{"Content-Disposition",
                  byID() ? "attachment; filename=" + file
                         : "attachment; filename=\"" + file + "\"; filename*=UTF-8''" + file}};
    const std::string log = j.Log.empty() ? "log of " + j.Name + ", task " + task + "\n" : j.Log;
    ServeContent(a, log, range);
    // The first answers of a job whose transfers break stop short.
    if (int& cut = cuts_[j.ID]; cut < j.Cuts && a.Status < 300) {
      ++cut;
      a.TruncateAfter = j.CutAfter;
    }
    return a;
  }

  testing::Answer apiLog(int64_t jobID, const std::string& range) const {
    for (const GiteaRun& r : moment()) {
      for (const GiteaJob& j : r.Jobs) {
        if (j.ID == jobID) return logOf(j, range);
      }
    }
    // Up to 1.25 an unknown job ID fails the lookup as an internal error.
    if (byID()) return GiteaError(404, "job not found");
    return GiteaError(500, "GetRunJobByID: job does not exist");
  }

  // /{owner}/{repo}/actions/runs/{run}/jobs/{job}/logs: the run number and
  // the job's index among the run's jobs up to 1.25, the run ID and the job
  // ID from 1.26.
  testing::Answer webLog(std::string_view rest, bool token, const std::string& range) const {
    const size_t slash = rest.find('/');
    const int64_t runKey = idBefore(rest.substr(0, slash), "");
    const std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
    const int64_t jobKey =
        idBefore(tail.starts_with("/jobs/") ? tail.substr(6) : std::string_view(), "/logs");
    if (runKey < 0 || jobKey < 0)
      return {.Status = 404, .ContentType = "text/html", .Body = "<html>404</html>"};
    if (private_ && !token) {
      return {.ContentType = "text/html; charset=utf-8",
              .Body = "\n\n<!DOCTYPE html><html><body>Sign in</body></html>"};
    }
    for (const GiteaRun& r : moment()) {
      if ((byID() ? r.ID : r.Number) != runKey) continue;
      for (size_t i = 0; i < r.Jobs.size(); ++i) {
        if ((byID() ? r.Jobs[i].ID : int64_t(i)) == jobKey) return logOf(r.Jobs[i], range);
      }
    }
    return {.Status = 404, .ContentType = "text/html", .Body = "<html>404</html>"};
  }

  std::string owner_, repo_, web_, subPath_, api_;
  std::vector<std::vector<GiteaRun>> moments_;
  Gitea v_;
  bool private_;
  size_t now_ = 0;
  std::set<std::string> seen_;
  mutable std::map<int64_t, int> cuts_;  // answers cut so far, by job ID
};

// The accounts of one forge and its owner-wide lists: the repositories
// ServeGitea serves, the owners and tokens declared.
class Accounts {
 public:
  void Add(std::shared_ptr<Repo> repo) { repos_.push_back(std::move(repo)); }
  void Declare(GiteaOwner owner) { owners_[base::LowerASCII(owner.Name)] = std::move(owner); }
  void Token(const std::string& token, const std::string& login) { tokens_[token] = login; }

  std::optional<testing::Answer> Respond(const Request& req) {
    if (repos_.empty()) return std::nullopt;
    const std::string_view target = req.Target;
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string token = tokenOf(req);
    const auto declared = tokens_.find(token);
    if (path == "/api/v1/user") {
      // Undeclared tokens are the repositories' own answer.
      if (token.empty() || declared == tokens_.end()) return std::nullopt;
      return json200({{"id", 2}, {"login", declared->second}, {"full_name", ""}});
    }
    const Gitea v = repos_.front()->Version();
    const bool listed =
        v == Gitea::k1_25OwnerOnly || v == Gitea::k1_25 || v == Gitea::k1_26 || v == Gitea::k1_27;
    constexpr std::string_view kUser = "/api/v1/user/actions/jobs";
    constexpr std::string_view kOrgs = "/api/v1/orgs/", kJobs = "/actions/jobs";
    std::string owner;
    if (path == kUser) {
      if (!listed) return std::nullopt;
      if (token.empty()) return GiteaError(401, "token is required");
      owner = declared != tokens_.end() ? declared->second : defaultLogin();
    } else if (path.starts_with(kOrgs) && path.ends_with(kJobs) &&
               path.size() > kOrgs.size() + kJobs.size()) {
      if (!listed) return std::nullopt;
      const std::string org(path.substr(kOrgs.size(), path.size() - kOrgs.size() - kJobs.size()));
      // orgAssignment: an owner that is no organisation is not found.
      const auto it = owners_.find(base::LowerASCII(org));
      if (it == owners_.end() || !it->second.Organisation || org.find('/') != std::string::npos) {
        return GiteaError(404, "GetOrgByName");
      }
      if (token.empty()) return GiteaError(401, "token is required");
      const std::string login =
          base::LowerASCII(declared != tokens_.end() ? declared->second : defaultLogin());
      const auto in = [&login](const std::vector<std::string>& logins) {
        return std::any_of(logins.begin(), logins.end(),
                           [&login](const std::string& l) { return base::LowerASCII(l) == login; });
      };
      // 1.25 guards the organisation's actions routes by reqOrgOwnership,
      // 1.26 its run and job lists by reqOrgMembership.
      const bool v125 = v == Gitea::k1_25OwnerOnly || v == Gitea::k1_25;
      if (v125 && !in(it->second.Owners)) {
        return GiteaError(403, "Must be an organization owner");
      }
      if (!v125 && !in(it->second.Owners) && !in(it->second.Members)) {
        return GiteaError(403, "Must be an organization member");
      }
      owner = org;
    } else {
      return std::nullopt;
    }
    const Query q = parseQuery(mark == std::string_view::npos ? "" : target.substr(mark + 1));
    std::vector<json> rows;
    for (const std::shared_ptr<Repo>& r : repos_) {
      if (base::LowerASCII(r->Owner()) != base::LowerASCII(owner)) continue;
      for (json& row : r->OwnerJobRows(req.Target, q)) rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const json& a, const json& b) { return a["id"] < b["id"]; });
    const size_t total = rows.size();
    return json200({{"jobs", paged(rows, q, v)}, {"total_count", total}});
  }

 private:
  static std::string tokenOf(const Request& req) {
    const std::string h = req.Header("Authorization");
    return h.starts_with("token ") ? h.substr(6) : h;
  }
  // The login of an undeclared token, as the first repository's
  // /api/v1/user answers it.
  std::string defaultLogin() const {
    const Repo& first = *repos_.front();
    return first.Version() == Gitea::k1_25OwnerOnly ? "visitor" : first.Owner();
  }

  std::vector<std::shared_ptr<Repo>> repos_;
  std::map<std::string, GiteaOwner> owners_;
  std::map<std::string, std::string> tokens_;
};

// The accounts of `forge`, made (and served before its repositories) at
// the first call. The forge's handler holds them; the map only finds them.
Accounts& accountsOf(FakeForge& forge) {
  static std::mutex mu;
  static std::map<const FakeForge*, std::weak_ptr<Accounts>> all;
  std::lock_guard<std::mutex> lock(mu);
  std::shared_ptr<Accounts> a = all[&forge].lock();
  if (!a) {
    a = std::make_shared<Accounts>();
    all[&forge] = a;
    forge.Serve([a](const Request& req) { return a->Respond(req); });
  }
  return *a;
}

}  // namespace

void ServeGiteaOwner(FakeForge& forge, GiteaOwner owner) {
  accountsOf(forge).Declare(std::move(owner));
}

void ServeGiteaToken(FakeForge& forge, const std::string& token, const std::string& login) {
  accountsOf(forge).Token(token, login);
}

GiteaJob Queued(int64_t id, std::string name) { return {id, std::move(name), "waiting"}; }

GiteaJob Held(int64_t id, std::string name) { return {id, std::move(name), "blocked"}; }

GiteaJob Running(int64_t id, std::string name, int64_t task) {
  return {id, std::move(name), "running", {{task, "running"}}};
}

GiteaJob Done(int64_t id, std::string name, std::string conclusion, int64_t task) {
  GiteaJob j{id, std::move(name), conclusion};
  if (task != 0) j.Tasks.push_back({task, std::move(conclusion)});
  return j;
}

GiteaJob Rerun(GiteaJob job, std::vector<GiteaTask> earlier) {
  earlier.insert(earlier.end(), job.Tasks.begin(), job.Tasks.end());
  job.Tasks = std::move(earlier);
  return job;
}

void ServeGitea(FakeForge& forge, const std::string& owner, const std::string& repo,
                std::vector<std::vector<GiteaRun>> moments, Gitea version, bool private_) {
  auto state =
      std::make_shared<Repo>(forge.URL(), owner, repo, std::move(moments), version, private_);
  accountsOf(forge).Add(state);
  forge.Serve([state](const Request& req) { return state->Respond(req); });
}

void ServeGiteaPulls(FakeForge& forge, const std::string& owner, const std::string& repo,
                     std::vector<std::vector<GiteaRun>> moments,
                     std::vector<std::vector<GiteaPull>> pulls, Gitea version) {
  auto state = std::make_shared<Repo>(forge.URL(), owner, repo, std::move(moments), version, false);
  state->Pulls = std::move(pulls);
  accountsOf(forge).Add(state);
  forge.Serve([state](const Request& req) { return state->Respond(req); });
}

void ServeGiteaTasks(FakeForge& forge, const std::string& owner, const std::string& repo,
                     std::vector<gitea::Task> tasks, Gitea version) {
  const std::string path = "/api/v1/repos/" + owner + "/" + repo + "/actions/tasks";
  auto all = std::make_shared<const std::vector<gitea::Task>>(std::move(tasks));
  forge.Serve([path, all, version](const Request& req) -> std::optional<Answer> {
    const std::string_view target = req.Target;
    const size_t mark = target.find('?');
    if (target.substr(0, mark) != path) return std::nullopt;
    const Query q = parseQuery(mark == std::string_view::npos ? "" : target.substr(mark + 1));
    const std::vector<gitea::Task> page = paged(*all, q, version);
    // The page's own count, the first key written, becomes the list's.
    std::string body = TaskListJSON(page);
    const std::string own = "{\"total_count\":" + std::to_string(page.size());
    if (!body.starts_with(own + ",")) {
      json whole = json::parse(body);
      whole["total_count"] = all->size();
      return Answer{.Body = whole.dump()};
    }
    body.replace(0, own.size(), "{\"total_count\":" + std::to_string(all->size()));
    return Answer{.Body = std::move(body)};
  });
}

void ServeContent(Answer& answer, const std::string& content, const std::string& range) {
  const int64_t size = static_cast<int64_t>(content.size());
  answer.Status = 200;
  answer.Body = content;
  answer.Headers.emplace_back("Accept-Ranges", "bytes");
  if (range.empty()) return;
  const auto refuse = [&answer](const std::string& why) {
    answer.Status = 416;
    answer.ContentType = "text/plain; charset=utf-8";
    answer.Body = why + "\n";
    std::erase_if(answer.Headers, [](const auto& h) { return h.first == "Accept-Ranges"; });
  };
  // One range of "bytes=": a-b, a- or -n (no runhound request asks more).
  const auto number = [](std::string_view t) -> std::optional<int64_t> {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 0) return std::nullopt;
    return v;
  };
  std::string_view spec = range;
  const size_t dash = spec.find('-');
  if (!spec.starts_with("bytes=") || dash == std::string_view::npos ||
      spec.find(',') != std::string_view::npos) {
    return refuse("invalid range");
  }
  const std::string_view from = spec.substr(6, dash - 6), to = spec.substr(dash + 1);
  int64_t start = 0, length = 0;
  if (from.empty()) {
    const std::optional<int64_t> n = number(to);
    if (!n) return refuse("invalid range");
    start = size - std::min(*n, size);
    length = size - start;
  } else {
    const std::optional<int64_t> a = number(from);
    if (!a) return refuse("invalid range");
    if (*a >= size) {
      // An empty file is served whole; past the end of any other, 416
      // with the size.
      if (size == 0) return;
      refuse("invalid range: failed to overlap");
      answer.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    const std::optional<int64_t> b = to.empty() ? std::optional<int64_t>(size - 1) : number(to);
    if (!b || *a > *b) return refuse("invalid range");
    start = *a;
    length = std::min(*b, size - 1) - start + 1;
  }
  answer.Status = 206;
  answer.Body = content.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  answer.Headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                   std::to_string(start + length - 1) + "/" +
                                                   std::to_string(size));
}

std::string HTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

Answer GiteaError(int status, const std::string& message) {
  return {.Status = status, .Body = json{{"message", message}, {"url", "/api/swagger"}}.dump()};
}

std::string GiteaVersionText(Gitea version) {
  switch (version) {
    case Gitea::k1_23:
      return "1.23.8";
    case Gitea::k1_24:
      return "1.24.7";
    case Gitea::k1_25OwnerOnly:
    case Gitea::k1_25:
      return "1.25.4";
    case Gitea::k1_26:
      return "1.26.3";
    case Gitea::k1_27:
      return "1.27.0-rc0";
    case Gitea::kForgejo11:
      return "11.0.1+gitea-1.22.0";
    case Gitea::kForgejo15:
      return "15.0.0+gitea-1.22.0";
  }
  return "";
}

}  // namespace testing
