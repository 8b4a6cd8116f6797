// The bindings of runs and jobs, and the task-list entries of jobs without a
// task.
#include "gitea/runs.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/bind.h"

namespace gitea {
namespace {

constexpr Field kRunFields[] = {
    Bind<&Run::ID>("id"),
    Bind<&Run::RunNumber>("run_number"),
    Bind<&Run::Status>("status"),
    Bind<&Run::Conclusion>("conclusion"),
    Bind<&Run::DisplayTitle>("display_title"),
    Bind<&Run::HeadBranch>("head_branch"),
    Bind<&Run::HeadSHA>("head_sha"),
    Bind<&Run::Event>("event"),
    Bind<&Run::Path>("path"),
    Bind<&Run::URL>("url"),
    Bind<&Run::HTMLURL>("html_url"),
    Bind<&Run::StartedAt>("started_at"),
    Bind<&Run::CompletedAt>("completed_at"),
};
constexpr Binding kRun{"Run", kRunFields};

constexpr Field kRunListFields[] = {
    Bind<&RunList::WorkflowRuns>("workflow_runs", &kRun),
    Bind<&RunList::TotalCount>("total_count"),
};
constexpr Binding kRunList{"RunList", kRunListFields};

constexpr Field kJobFields[] = {
    Bind<&Job::ID>("id"),
    Bind<&Job::RunID>("run_id"),
    Bind<&Job::Name>("name"),
    Bind<&Job::Status>("status"),
    Bind<&Job::Conclusion>("conclusion"),
    Bind<&Job::HeadBranch>("head_branch"),
    Bind<&Job::HeadSHA>("head_sha"),
    Bind<&Job::Labels>("labels"),
    Bind<&Job::RunnerName>("runner_name"),
    Bind<&Job::URL>("url"),
    Bind<&Job::HTMLURL>("html_url"),
    Bind<&Job::CreatedAt>("created_at"),
    Bind<&Job::StartedAt>("started_at"),
    Bind<&Job::CompletedAt>("completed_at"),
};
constexpr Binding kJob{"Job", kJobFields};

constexpr Field kJobListFields[] = {
    Bind<&JobList::Jobs>("jobs", &kJob),
    Bind<&JobList::TotalCount>("total_count"),
    Bind<&JobList::WorkflowJobs>("workflow_jobs", &kJob),
};
constexpr Binding kJobList{"JobList", kJobListFields};

// An entry for a job the task list does not show.
Task entryFor(const Job& job, int64_t runNumber, std::string_view title) {
  Task t;
  t.Name = job.Name;
  t.HeadBranch = job.HeadBranch;
  t.RunNumber = runNumber;
  t.Status = job.TaskWord();
  t.DisplayTitle = std::string(title);
  t.URL = job.HTMLURL;
  return t;
}

std::vector<const Job*> newestFirst(const std::vector<Job>& jobs) {
  std::vector<const Job*> out;
  for (const Job& j : jobs) out.push_back(&j);
  std::stable_sort(out.begin(), out.end(),
                   [](const Job* a, const Job* b) { return a->ID > b->ID; });
  return out;
}

}  // namespace

std::string Job::TaskWord() const {
  if (Status == "queued") return "waiting";
  if (Status == "waiting") return "blocked";
  if (Status == "in_progress") return "running";
  if (Status == "completed") return Conclusion.empty() ? Status : Conclusion;
  return Status;
}

Failure DecodeRunList(std::string_view body, RunList* out) {
  return DecodeJSON(body, Root<RunList>(&kRunList), out);
}

Failure DecodeJobList(std::string_view body, JobList* out) {
  Failure err = DecodeJSON(body, Root<JobList>(&kJobList), out);
  if (out->Jobs.empty()) out->Jobs = std::move(out->WorkflowJobs);
  out->WorkflowJobs.clear();
  return err;
}

std::vector<Task> UntaskedJobs(const std::vector<Task>& tasks, const Run& run,
                               const std::vector<Job>& jobs) {
  // The run's tasks, each free to match one job.
  std::vector<const Task*> free;
  for (const Task& t : tasks) {
    if (t.RunNumber == run.RunNumber) free.push_back(&t);
  }
  // Takes a free task of the job's name, an active one first: a job that
  // finished after the task list was read still has its running task there.
  const auto take = [&free](const Job& job, bool activeOnly) {
    for (const bool active : {true, false}) {
      for (auto it = free.begin(); it != free.end(); ++it) {
        if ((*it)->Name == job.Name && (*it)->Active() == active) {
          free.erase(it);
          return true;
        }
      }
      if (activeOnly) break;
    }
    return false;
  };
  const std::vector<const Job*> ordered = newestFirst(jobs);
  std::vector<bool> matched(ordered.size(), false);
  // Running jobs first: only an active task is theirs, while a finished job
  // may take any, and must not take a running job's task away from it.
  for (const bool running : {true, false}) {
    for (size_t i = 0; i < ordered.size(); ++i) {
      const std::string word = ordered[i]->TaskWord();
      // Waiting for a runner or on other jobs: no task yet, whatever older
      // attempts of the job left in the list.
      if (word == "waiting" || word == "blocked" || (word == "running") != running) continue;
      matched[i] = take(*ordered[i], running);
    }
  }
  std::vector<Task> out;
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (!matched[i]) out.push_back(entryFor(*ordered[i], run.RunNumber, run.DisplayTitle));
  }
  return out;
}

std::vector<Task> PendingEntries(const std::vector<Job>& pending, const std::vector<Run>& runs) {
  std::map<int64_t, const Run*> byID;
  for (const Run& r : runs) byID.emplace(r.ID, &r);
  std::vector<Task> out;
  for (const Job* job : newestFirst(pending)) {
    const auto it = byID.find(job->RunID);
    if (it == byID.end()) {
      out.push_back(entryFor(*job, 0, ""));
    } else {
      out.push_back(entryFor(*job, it->second->RunNumber, it->second->DisplayTitle));
    }
  }
  return out;
}

}  // namespace gitea
