// ServeGitea: the task list, run routes and API log route of a scripted
// repository, in the shapes of Gitea 1.25.
#include "testing/fake_gitea.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace forge {
namespace {

using nlohmann::json;

// Gitea writes an unset time of the run routes as the Unix epoch.
constexpr const char* kUnset = "1970-01-01T00:00:00Z";
constexpr const char* kStarted = "2025-06-12T14:18:09Z";
constexpr const char* kStopped = "2025-06-12T14:23:58Z";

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

// A number followed by `suffix` at the start of s, as "81/logs"; -1 if not.
int64_t idBefore(std::string_view s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return -1;
  s.remove_suffix(suffix.size());
  int64_t id = -1;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  return ec == std::errc() && end == s.data() + s.size() ? id : -1;
}

// Gitea's paging on 1.25: without a page every row; with one, a limit of 0
// or less is 30 and one above 50 is 50.
template <class T>
std::vector<T> paged(std::vector<T> rows, const Query& q) {
  if (!q.Has("page")) return rows;
  const int64_t page = std::max<int64_t>(1, q.Int("page"));
  int64_t limit = q.Int("limit");
  limit = limit <= 0 ? 30 : std::min<int64_t>(limit, 50);
  const int64_t size = static_cast<int64_t>(rows.size());
  const int64_t from = std::min(size, (page - 1) * limit);
  const int64_t to = std::min(size, from + limit);
  return std::vector<T>(rows.begin() + from, rows.begin() + to);
}

// The run's status as Gitea aggregates it from its jobs: a failed job makes
// the run "completed" while others still run.
std::pair<std::string, std::string> runStatus(const GiteaRun& run) {
  bool allOK = !run.Jobs.empty(), allSkipped = !run.Jobs.empty();
  bool failure = false, cancelled = false, running = false, queued = false, held = false;
  for (const GiteaJob& j : run.Jobs) {
    const std::string c = j.Status == "completed" ? j.Conclusion : "";
    allOK = allOK && (c == "success" || c == "skipped");
    allSkipped = allSkipped && c == "skipped";
    failure = failure || c == "failure";
    cancelled = cancelled || c == "cancelled";
    running = running || j.Status == "in_progress";
    queued = queued || j.Status == "queued";
    held = held || j.Status == "waiting";
  }
  if (allSkipped) return {"completed", "skipped"};
  if (allOK) return {"completed", "success"};
  if (cancelled) return {"completed", "cancelled"};
  if (failure) return {"completed", "failure"};
  if (running) return {"in_progress", ""};
  if (queued) return {"queued", ""};
  if (held) return {"waiting", ""};
  return {"", ""};
}

class Repo {
 public:
  Repo(std::string base, std::string owner, std::string repo,
       std::vector<std::vector<GiteaRun>> moments, RunRoutes routes)
      : owner_(std::move(owner)),
        repo_(std::move(repo)),
        web_(base + "/" + owner_ + "/" + repo_),
        api_(base + "/api/v1/repos/" + owner_ + "/" + repo_),
        moments_(std::move(moments)),
        routes_(routes) {
    if (moments_.empty()) moments_.emplace_back();
  }

  std::optional<forge::Answer> Respond(const Request& req) {
    const std::string prefix = "/api/v1/repos/" + owner_ + "/" + repo_ + "/actions/";
    std::string_view target = req.Target;
    if (!target.starts_with(prefix)) return std::nullopt;
    target.remove_prefix(prefix.size());
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const Query q = parseQuery(mark == std::string_view::npos ? "" : target.substr(mark + 1));

    if (path == "tasks") {
      if (asked_++ > 0 && now_ + 1 < moments_.size()) ++now_;
      return json200(tasks(q));
    }
    if (const int64_t job = idBefore(path.substr(0, 5) == "jobs/" ? path.substr(5) : "", "/logs");
        job >= 0) {
      return log(job);
    }
    if (routes_ == RunRoutes::kMissing) return std::nullopt;
    if (const int64_t run = idBefore(path.substr(0, 5) == "runs/" ? path.substr(5) : "", "/jobs");
        run >= 0) {
      return runJobs(run, q);
    }
    if (path != "runs" && path != "jobs") return std::nullopt;
    // 1.25 keeps the repository-wide lists to the owner and site admins.
    if (routes_ == RunRoutes::kOwnerOnly) {
      return GiteaError(403, "user should be the owner of the repo");
    }
    return path == "runs" ? runs(q) : jobs(q);
  }

 private:
  static forge::Answer json200(const json& body) { return {.Body = body.dump()}; }

  const std::vector<GiteaRun>& moment() const { return moments_[now_]; }

  std::vector<const GiteaRun*> newestRunsFirst() const {
    std::vector<const GiteaRun*> out;
    for (const GiteaRun& r : moment()) out.push_back(&r);
    std::sort(out.begin(), out.end(),
              [](const GiteaRun* a, const GiteaRun* b) { return a->ID > b->ID; });
    return out;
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
          task.URL = web_ + "/actions/runs/" + std::to_string(r.Number);
          all.push_back(std::move(task));
        }
      }
    }
    std::sort(all.begin(), all.end(),
              [](const gitea::Task& a, const gitea::Task& b) { return a.ID > b.ID; });
    const size_t total = all.size();
    json body = json::parse(TaskListJSON(paged(std::move(all), q)));
    body["total_count"] = total;
    return body;
  }

  json runJSON(const GiteaRun& r) const {
    const auto [status, conclusion] = runStatus(r);
    json j = {
        {"id", r.ID},
        {"url", api_ + "/actions/runs/" + std::to_string(r.ID)},
        {"html_url", web_ + "/actions/runs/" + std::to_string(r.Number)},
        {"display_title", r.Title},
        {"path", "ci.yml@refs/heads/main"},
        {"event", "push"},
        {"run_attempt", 0},
        {"run_number", r.Number},
        {"head_sha", "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9"},
        {"head_branch", "main"},
        {"status", status},
        {"actor", {{"id", 1}, {"login", owner_}}},
        {"trigger_actor", {{"id", 1}, {"login", owner_}}},
        {"repository", {{"id", 3}, {"name", repo_}, {"owner", {{"id", 1}, {"login", owner_}}}}},
        {"started_at", kStarted},
        {"completed_at", status == "completed" ? kStopped : kUnset}};
    if (!conclusion.empty()) j["conclusion"] = conclusion;
    return j;
  }

  forge::Answer runs(const Query& q) const {
    std::vector<json> rows;
    for (const GiteaRun* r : newestRunsFirst()) rows.push_back(runJSON(*r));
    const size_t total = rows.size();
    return json200({{"workflow_runs", paged(std::move(rows), q)}, {"total_count", total}});
  }

  json jobJSON(const GiteaRun& r, const GiteaJob& j, size_t index) const {
    const bool taken = j.Status != "queued" && j.Status != "waiting" && !j.Tasks.empty();
    json out = {{"id", j.ID},
                {"url", api_ + "/actions/jobs/" + std::to_string(j.ID)},
                {"html_url", web_ + "/actions/runs/" + std::to_string(r.Number) + "/jobs/" +
                                 std::to_string(index)},
                {"run_id", r.ID},
                {"run_url", api_ + "/actions/runs/" + std::to_string(r.ID)},
                {"name", j.Name},
                {"labels", {"ubuntu-latest"}},
                {"run_attempt", j.Tasks.size()},
                {"head_sha", "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9"},
                {"head_branch", "main"},
                {"status", j.Status},
                {"steps", nullptr},
                {"created_at", kStarted},
                {"started_at", taken ? kStarted : kUnset},
                {"completed_at", j.Status == "completed" && taken ? kStopped : kUnset}};
    if (!j.Conclusion.empty()) out["conclusion"] = j.Conclusion;
    if (taken) {
      out["runner_id"] = 1;
      out["runner_name"] = "pi5-runner";
      out["steps"] = json::array({{{"name", "Set up job"},
                                   {"number", 0},
                                   {"status", j.Status},
                                   {"started_at", kStarted},
                                   {"completed_at", kUnset}}});
    }
    return out;
  }

  forge::Answer runJobs(int64_t runID, const Query& q) const {
    for (const GiteaRun& r : moment()) {
      if (r.ID != runID) continue;
      std::vector<json> rows;
      for (size_t i = 0; i < r.Jobs.size(); ++i) rows.push_back(jobJSON(r, r.Jobs[i], i));
      const size_t total = rows.size();
      return json200({{"jobs", paged(std::move(rows), q)}, {"total_count", total}});
    }
    return GiteaError(404, "run not found");
  }

  forge::Answer jobs(const Query& q) const {
    std::vector<json> rows;
    for (const GiteaRun* r : newestRunsFirst()) {
      for (size_t i = 0; i < r->Jobs.size(); ++i) {
        const GiteaJob& j = r->Jobs[i];
        bool wanted = !q.Has("status");
        for (auto [it, end] = q.Params.equal_range("status"); it != end; ++it) {
          wanted = wanted || it->second == j.Status;
        }
        if (wanted) rows.push_back(jobJSON(*r, j, i));
      }
    }
    // Gitea lists the jobs by ID, oldest first.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return a["id"] < b["id"]; });
    const size_t total = rows.size();
    return json200({{"jobs", paged(std::move(rows), q)}, {"total_count", total}});
  }

  // The log of the job's latest task, named after that task as Gitea names
  // it: <workflow>-<job>-<task ID>.log.
  forge::Answer log(int64_t jobID) const {
    for (const GiteaRun& r : moment()) {
      for (const GiteaJob& j : r.Jobs) {
        if (j.ID != jobID) continue;
        if (j.Tasks.empty() || j.Status == "queued" || j.Status == "waiting") {
          return GiteaError(404, "job not started");
        }
        const std::string task = std::to_string(j.Tasks.back().ID);
        const std::string file = "ci-" + j.Name + "-" + task + ".log";
        forge::Answer a;
        a.ContentType = "text/plain; charset=utf-8";
        a.Headers = {{"Content-Disposition",
                      "attachment; filename=\"" + file + "\"; filename*=UTF-8''" + file}};
        a.Body = "log of " + j.Name + ", task " + task + "\n";
        return a;
      }
    }
    return GiteaError(404, "job not found");
  }

  std::string owner_, repo_, web_, api_;
  std::vector<std::vector<GiteaRun>> moments_;
  RunRoutes routes_;
  size_t now_ = 0;
  size_t asked_ = 0;
};

}  // namespace

GiteaJob Queued(int64_t id, std::string name) { return {id, std::move(name), "queued"}; }

GiteaJob Held(int64_t id, std::string name) { return {id, std::move(name), "waiting"}; }

GiteaJob Running(int64_t id, std::string name, int64_t task) {
  return {id, std::move(name), "in_progress", "", {{task, "running"}}};
}

GiteaJob Done(int64_t id, std::string name, std::string conclusion, int64_t task) {
  GiteaJob j{id, std::move(name), "completed", conclusion};
  if (task != 0) j.Tasks.push_back({task, std::move(conclusion)});
  return j;
}

void ServeGitea(FakeForge& forge, const std::string& owner, const std::string& repo,
                std::vector<std::vector<GiteaRun>> moments, RunRoutes routes) {
  auto state = std::make_shared<Repo>(forge.URL(), owner, repo, std::move(moments), routes);
  forge.Serve([state](const Request& req) { return state->Respond(req); });
}

Answer GiteaError(int status, const std::string& message) {
  return {.Status = status, .Body = json{{"message", message}, {"url", "/api/swagger"}}.dump()};
}

}  // namespace forge
