// The model of runs and jobs, and how it is built from the task list and the
// run routes.
#include "gitea/actions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <utility>

using base::Time;

namespace gitea {
namespace {

struct Named {
  JobState State;
  std::string_view Word;
};

constexpr Named kStates[] = {
    {JobState::kBlocked, "blocked"},     {JobState::kWaiting, "waiting"},
    {JobState::kRunning, "running"},     {JobState::kCancelling, "cancelling"},
    {JobState::kSuccess, "success"},     {JobState::kFailure, "failure"},
    {JobState::kCancelled, "cancelled"}, {JobState::kSkipped, "skipped"},
};

// Gitea gives a task the address of its run's page; a job's page
// ("<run page>/jobs/<n>") is taken apart into both.
std::string_view runPageOf(std::string_view url) {
  const size_t runs = url.rfind("/actions/runs/");
  if (runs == std::string_view::npos) return url;
  const size_t jobs = url.find("/jobs/", runs);
  return jobs == std::string_view::npos ? url : url.substr(0, jobs);
}

Job jobOfTask(const Task& t) {
  Job j;
  if (runPageOf(t.URL).size() != t.URL.size()) j.HTMLURL = t.URL;
  j.Name = t.Name;
  j.State = StateOfTaskWord(t.Status);
  j.Word = t.Status;
  j.TaskID = t.ID;
  j.FirstTask = t.ID;
  j.Status = t.Status;
  j.CreatedAt = t.CreatedAt;
  j.StartedAt = t.RunStartedAt;
  if (!t.Active()) j.CompletedAt = t.UpdatedAt;
  return j;
}

// Fills what `run` lacks of title, branch, event, commit and page from a
// task of it.
void fillFromTask(Run& run, const Task& t) {
  const auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  fill(run.HeadSHA, t.HeadSHA);
  fill(run.DisplayTitle, t.DisplayTitle);
  fill(run.HeadBranch, t.HeadBranch);
  fill(run.Event, t.Event);
  fill(run.HTMLURL, std::string(runPageOf(t.URL)));
}

}  // namespace

std::string_view StateWord(JobState state) {
  for (const Named& n : kStates) {
    if (n.State == state) return n.Word;
  }
  return "";
}

JobState StateOfTaskWord(std::string_view word) {
  for (const Named& n : kStates) {
    if (n.Word == word) return n.State;
  }
  return JobState::kOther;
}

JobState StateOfJob(std::string_view status, std::string_view conclusion, std::string* word) {
  // The run routes speak GitHub's words: "queued" is Gitea's waiting (for a
  // runner), "waiting" its blocked. Gitea 1.27 reports a cancelling job as
  // in_progress.
  JobState state = JobState::kOther;
  if (status == "queued") {
    state = JobState::kWaiting;
  } else if (status == "waiting") {
    state = JobState::kBlocked;
  } else if (status == "in_progress") {
    state = JobState::kRunning;
  } else if (status == "completed") {
    state = StateOfTaskWord(conclusion);
    // Completed only in the active states' sense would be a contradiction.
    if (state == JobState::kBlocked || state == JobState::kWaiting || state == JobState::kRunning ||
        state == JobState::kCancelling) {
      state = JobState::kOther;
    }
  }
  if (state == JobState::kOther) {
    *word = status == "completed" && !conclusion.empty() ? std::string(conclusion)
                                                         : std::string(status);
  } else {
    *word = std::string(StateWord(state));
  }
  return state;
}

bool Job::Active() const {
  return State == JobState::kBlocked || State == JobState::kWaiting ||
         State == JobState::kRunning || State == JobState::kCancelling;
}

bool Job::OK() const { return State == JobState::kSuccess || State == JobState::kSkipped; }

bool Run::Finished() const {
  for (const Job& j : Jobs) {
    if (j.Active()) return false;
  }
  // The run's row is updated just after its jobs'; a run read a moment
  // before its last job ended still says so.
  return Status != "queued" && Status != "waiting" && Status != "in_progress";
}

bool Run::Green() const {
  if (Status == "completed" && !Conclusion.empty()) {
    // Gitea's own verdict counts a failed job marked continue-on-error as
    // passed; a run whose jobs were all skipped concludes skipped.
    return Conclusion == "success" || Conclusion == "skipped";
  }
  return std::all_of(Jobs.begin(), Jobs.end(), [](const Job& j) { return j.OK(); });
}

bool NewerJob(const Job& a, const Job& b) {
  const bool aTask = a.TaskID != 0, bTask = b.TaskID != 0;
  if (aTask != bTask) return !aTask;
  return aTask ? a.TaskID > b.TaskID : a.ID > b.ID;
}

std::vector<const Job*> Run::NewestFirst() const {
  std::vector<const Job*> out;
  for (const Job& j : Jobs) out.push_back(&j);
  std::stable_sort(out.begin(), out.end(),
                   [](const Job* a, const Job* b) { return NewerJob(*a, *b); });
  return out;
}

int64_t Run::IndexOf(const Job& job) const {
  if (SomeJobs || Jobs.empty() || &job < Jobs.data() || &job >= Jobs.data() + Jobs.size())
    return -1;
  return static_cast<int64_t>(&job - Jobs.data());
}

std::vector<Run> RunsFromTasks(const std::vector<Task>& tasks) {
  std::map<int64_t, Run, std::greater<>> runs;
  for (const Task& t : tasks) {
    Run& run = runs[t.RunNumber];
    run.Number = t.RunNumber;
    fillFromTask(run, t);
    auto it = std::find_if(run.Jobs.begin(), run.Jobs.end(),
                           [&t](const Job& j) { return j.Name == t.Name; });
    if (it == run.Jobs.end()) {
      run.Jobs.push_back(jobOfTask(t));
      continue;
    }
    // A re-run adds a task of the same name: the largest ID is the latest
    // attempt, the smallest tells when the job first ran.
    const int64_t first = std::min(it->FirstTask, t.ID);
    if (t.ID > it->TaskID) *it = jobOfTask(t);
    it->FirstTask = first;
  }
  std::vector<Run> out;
  for (auto& [number, run] : runs) {
    std::stable_sort(run.Jobs.begin(), run.Jobs.end(),
                     [](const Job& a, const Job& b) { return a.FirstTask < b.FirstTask; });
    out.push_back(std::move(run));
  }
  return out;
}

Run RunFromRoutes(const WorkflowRun& run, const std::vector<WorkflowJob>& jobs,
                  const std::vector<Task>& tasks) {
  Run out;
  out.Number = run.RunNumber;
  out.ID = run.ID;
  out.HeadSHA = run.HeadSHA;
  out.Status = run.Status;
  out.Conclusion = run.Conclusion;
  out.DisplayTitle = run.DisplayTitle;
  out.HeadBranch = run.HeadBranch;
  out.Event = run.Event;
  out.HTMLURL = run.HTMLURL;
  out.StartedAt = run.StartedAt;
  out.CompletedAt = run.CompletedAt;
  std::vector<const WorkflowJob*> ordered;
  for (const WorkflowJob& j : jobs) ordered.push_back(&j);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const WorkflowJob* a, const WorkflowJob* b) { return a->ID < b->ID; });
  for (const WorkflowJob* wj : ordered) {
    Job j;
    j.Name = wj->Name;
    j.ID = wj->ID;
    j.State = StateOfJob(wj->Status, wj->Conclusion, &j.Word);
    j.Status = wj->Status;
    j.Conclusion = wj->Conclusion;
    j.HTMLURL = wj->HTMLURL;
    j.CreatedAt = wj->CreatedAt;
    j.StartedAt = wj->StartedAt;
    j.CompletedAt = wj->CompletedAt;
    j.Steps = wj->Steps;
    const Task* latest = nullptr;
    for (const Task& t : tasks) {
      if (t.RunNumber != run.RunNumber || t.Name != wj->Name) continue;
      if (latest == nullptr || t.ID > latest->ID) latest = &t;
      if (j.FirstTask == 0 || t.ID < j.FirstTask) j.FirstTask = t.ID;
    }
    // Jobs of one run may share a name (a matrix that names its jobs
    // alike); the tasks of that name are then of any of them.
    const bool twin = std::any_of(jobs.begin(), jobs.end(), [wj](const WorkflowJob& o) {
      return o.Name == wj->Name && o.ID != wj->ID;
    });
    // A job waiting for a runner or held back has no task in its latest
    // attempt, whatever earlier attempts left in the list.
    const bool taken =
        latest != nullptr && j.State != JobState::kWaiting && j.State != JobState::kBlocked;
    if (twin) {
      // A skipped one never had a task; the twin's tasks say nothing of it.
      j.FirstTask = 0;
      j.TaskUnknown = taken && j.State != JobState::kSkipped;
    } else if (taken) {
      j.TaskID = latest->ID;
      // The run routes call a cancelling job in_progress; its task knows.
      if (j.State == JobState::kRunning && latest->Status == "cancelling") {
        j.State = JobState::kCancelling;
        j.Word = latest->Status;
      }
    }
    out.Jobs.push_back(std::move(j));
  }
  for (const Task& t : tasks) {
    if (t.RunNumber == run.RunNumber) fillFromTask(out, t);
  }
  return out;
}

bool CommitMatches(std::string_view sha, std::string_view prefix) {
  if (prefix.empty() || prefix.size() > sha.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(sha[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The run key in ".../actions/runs/<key>" or ".../actions/runs/<key>/jobs/<n>";
// 0 without one.
int64_t runKeyOf(std::string_view url) {
  constexpr std::string_view kRuns = "/actions/runs/";
  const size_t at = url.rfind(kRuns);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = url.substr(at + kRuns.size());
  rest = rest.substr(0, rest.find('/'));
  int64_t key = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), key);
  if (ec != std::errc() || end != rest.data() + rest.size()) return 0;
  return key;
}

// The job's name in a status context "<workflow> / <job> (<event>)".
std::string jobOfContext(std::string_view context) {
  const size_t slash = context.find(" / ");
  if (slash != std::string_view::npos) context.remove_prefix(slash + 3);
  if (context.ends_with(')')) {
    const size_t open = context.rfind(" (");
    if (open != std::string_view::npos) context = context.substr(0, open);
  }
  return std::string(context);
}

// The job's page a status names. Gitea writes the target as a path under
// its sub-path; the status's own address (under the server's ROOT_URL, as
// every page address Gitea gives) lends it scheme and host. A target that
// is already an address stays as it is.
std::string pageOfStatus(const CommitStatus& st) {
  const std::string_view target = st.TargetURL;
  if (!target.starts_with('/') || target.starts_with("//")) return st.TargetURL;
  const std::string_view url = st.URL;
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return st.TargetURL;
  const std::string_view origin = url.substr(0, url.find('/', scheme + 3));
  return std::string(origin) + st.TargetURL;
}

JobState stateOfStatus(std::string_view state) {
  if (state == "pending") return JobState::kWaiting;
  if (state == "success") return JobState::kSuccess;
  if (state == "failure") return JobState::kFailure;
  if (state == "skipped") return JobState::kSkipped;
  return JobState::kOther;
}

}  // namespace

std::vector<Run> RunsOfCommit(const std::vector<CommitStatus>& statuses,
                              const std::vector<Task>& tasks) {
  std::vector<Run> runs = RunsFromTasks(tasks);
  // The key each run's tasks give in their address.
  std::map<int64_t, size_t> byKey;
  for (size_t i = 0; i < runs.size(); ++i) {
    for (const Task& t : tasks) {
      if (t.RunNumber == runs[i].Number) {
        if (const int64_t key = runKeyOf(t.URL); key > 0) byKey.emplace(key, i);
      }
    }
  }
  // Each job's status is its newest (the largest ID) of its context.
  std::map<std::string, const CommitStatus*> latest;
  for (const CommitStatus& st : statuses) {
    const CommitStatus*& slot = latest[st.Context];
    if (slot == nullptr || st.ID > slot->ID) slot = &st;
  }
  for (const auto& [context, st] : latest) {
    const int64_t key = runKeyOf(st->TargetURL);
    if (key <= 0) continue;
    auto it = byKey.find(key);
    if (it == byKey.end()) {
      // No runner has taken a job of this run yet: it is known by its key.
      Run run;
      run.Number = key;
      run.AddressKey = key;
      runs.push_back(std::move(run));
      it = byKey.emplace(key, runs.size() - 1).first;
    }
    Run& run = runs[it->second];
    const std::string name = jobOfContext(context);
    auto job = std::find_if(run.Jobs.begin(), run.Jobs.end(),
                            [&name](const Job& j) { return j.Name == name; });
    if (job == run.Jobs.end()) {
      Job j;
      j.Name = name;
      j.State = stateOfStatus(st->State);
      j.Word = j.State == JobState::kOther ? st->State : std::string(StateWord(j.State));
      j.HTMLURL = pageOfStatus(*st);
      run.Jobs.push_back(std::move(j));
    } else if (st->State == "pending" && !job->Active()) {
      // A re-run waits for a runner: the task list still shows the attempt
      // before it.
      job->State = JobState::kWaiting;
      job->Word = std::string(StateWord(JobState::kWaiting));
      job->TaskID = 0;
      // Nothing the task said is of this attempt.
      job->Status.clear();
      job->CreatedAt = job->StartedAt = job->CompletedAt = Time();
      job->HTMLURL = pageOfStatus(*st);
    } else if (job->HTMLURL.empty()) {
      job->HTMLURL = pageOfStatus(*st);
    }
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.Number > b.Number; });
  return runs;
}

int64_t RunIDOfTaskURL(std::string_view url) {
  const size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view digits = url.substr(slash + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  if (url.substr(0, slash).ends_with("/actions/runs")) return id;
  return 0;
}

}  // namespace gitea
