// RunReader: the model's runs as one command reads them, from the task list
// and, where the server offers them, the run routes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "gitea/round.h"
#include "gitea/wait.h"

namespace gitea {

// Whether the server of version `v` is Gitea 1.26 or later, which keys the
// web log route by run ID and job ID; false when the version could not be
// read, and for Forgejo.
bool KeysWebLogsByID(const Result<ServerVersion>& v);

// Reads runs for one command. The repository-wide run and job lists are
// asked only with a token (Gitea gives them to no one else) and only once
// the server's version, asked beside the first task list, says Gitea 1.25
// or later or cannot be read: Forgejo, read as Gitea 1.23, is asked no run
// route, as its own answer in shapes of their own. A repository whose
// server or token refuses the lists (1.25 without the owner's or an admin's
// token) is not asked for them again for the life of the object; the
// per-run routes, which answer anyone who may read the repository, then
// serve a run whose ID is known. Any other failure of a route is returned.
class RunReader {
 public:
  explicit RunReader(const Client& client) : client_(client) {}

  // The repository's newest run (the largest run number), each job at its
  // latest attempt; none when the repository has no run. The task list's
  // newest 30 tasks, and the newest run with its jobs where the routes
  // answer.
  Result<std::optional<Run>> NewestRun(std::string_view repo);

  // The runs of each of `repos` (in that order) that have active jobs, as
  // far as they are known, read together: every job that is held back,
  // waits for a runner, runs or is being cancelled where the job list
  // answers, else those among the task list's newest 10 tasks. A run may
  // hold finished jobs besides. BudgetSpent tells whether the client's
  // budget cut a request short.
  ActivityPoll ActiveRuns(std::span<const std::string> repos);

  // The runs whose head commit begins with `sha` (7 to 64 hex digits),
  // newest first; none before the server has made one. With a token and
  // the full SHA, the run list filtered by commit (1.25 and later) and each
  // run's jobs; else the task list's newest 30 tasks and the commit's
  // statuses, which Gitea writes the moment it makes a run for a push or a
  // pull request, and from 1.26 each run's own routes. A run whose route or
  // tasks name another head commit is never among them, whatever a status
  // says. The full SHA, once seen, is kept for the next polls.
  Result<std::vector<Run>> CommitRuns(std::string_view repo, std::string_view sha);

  // The runs of pull request `number`'s head commit, as CommitRuns reads
  // them, with that commit. The pull request is read afresh at every call:
  // a push to its branch moves the head, and Moved then says that the runs
  // are the new head's. An unknown pull request fails as the server refuses
  // it; one that is closed when first read fails with "pull request %d is
  // closed" (a later poll keeps to its head: a merge ends no wait).
  struct PullRuns {
    std::string HeadSHA;
    bool Moved = false;
    std::vector<Run> Runs;
  };
  Result<PullRuns> PullRequestRuns(std::string_view repo, int64_t number);

  // Run `number` among `tasks` (the task list), with its ID and its jobs
  // from the run routes where they answer: from Gitea 1.26 the tasks'
  // address names the run's ID; on 1.25 (or a server whose version cannot
  // be read) the run list is searched, which needs a token; before, there
  // are no run routes. Fails with "run %d not found among the latest %d
  // jobs" when no task is of that run.
  Result<Run> RunOf(std::string_view repo, int64_t number, const std::vector<Task>& tasks,
                    int64_t searched);

  // Whether the server is Gitea 1.26 or later, which keys the web log
  // route by run ID and job ID; false when the version cannot be read, and
  // for Forgejo.
  bool KeysWebLogsByID();

  // RunOf over the newest `taskLimit` tasks of `repo`, read beside the
  // server's version, which RunOf needs: a failure of the task list is
  // returned as it is.
  Result<Run> RunOfNumber(std::string_view repo, int64_t number, int64_t taskLimit);

 private:
  // Requests of one read sent ahead of their use, by run ID, and dropped
  // with it where no step took them.
  struct Ahead {
    Pending<std::vector<Task>> Tasks;
    Pending<std::vector<CommitStatus>> Statuses;
    std::map<int64_t, Pending<WorkflowRun>> Runs;
    std::map<int64_t, Pending<WorkflowJobList>> Jobs;
  };
  // Whether the lists are not to be asked of `repo`: no token, a refusal
  // noted, or a server without them. Waits for the version if need be.
  bool listsRefused(std::string_view repo) const;
  // Notes a refusal of `repo`'s lists; true when `refused` says there was one.
  bool refuse(std::string_view repo, bool refused);
  // The run with ID `runID` and its jobs, through the per-run routes, asked
  // together unless `ahead` holds them already; none when they refuse.
  Result<std::optional<Run>> runByID(std::string_view repo, int64_t runID,
                                     const std::vector<Task>& tasks, Ahead* ahead = nullptr);
  // The ID of run `number` from the run list, 0 when it is not among the
  // newest runs or the list is refused.
  Result<int64_t> searchRunID(std::string_view repo, int64_t number);

  const Client& client_;
  // What the reader knows of one repository from the polls before.
  struct Repo {
    bool ListsRefused = false;  // its server or token refused the lists
    // NewestRun: the ID of the run it found last, whose jobs are asked
    // beside the lists on the next poll.
    int64_t NewestID = 0;
    // ActiveRuns: the job list has answered; and it had active jobs in the
    // last poll: the run list is asked beside the other lists of a
    // repository in its first poll and while it is busy. Unread: its task
    // list failed in the last poll, and its other lists wait for it to
    // answer, so that a route a server lacks is not asked of a repository
    // that is not there, and one made meanwhile is not judged by lists
    // answered before it was.
    bool Listed = false;
    bool Busy = false;
    bool Unread = false;
  };
  // The record of `repo`, made empty where there was none.
  Repo& record(std::string_view repo);
  std::map<std::string, Repo, std::less<>> repos_;
  // CommitRuns without the run list: the runs of the commit's tasks and
  // statuses, each through its own routes where the server has them.
  Result<std::vector<Run>> commitRunsFromStatuses(std::string_view repo, const std::string& sha,
                                                  Ahead& ahead);
  // Keeps `id`, a whole object ID the watched SHA begins, as the full SHA.
  void learnSHA(std::string_view id);

  // Forgets what CommitRuns knows of the commit it watched.
  void forgetCommit();
  std::string pullHead_;  // PullRequestRuns: the head commit it read last

  std::string fullSHA_;                // of the commit CommitRuns watches, once known
  bool fullSHAListed_ = false;         // a run of the run list had fullSHA_ whole
  std::vector<int64_t> commitRunIDs_;  // the runs CommitRuns found last
  std::vector<int64_t> commitRouted_;  // those it read through their routes
  // The address keys (run number up to 1.25, run ID from 1.26) of runs seen
  // to be of another commit, which a status of this one may still name.
  std::set<int64_t> otherCommitRuns_;
};

}  // namespace gitea
