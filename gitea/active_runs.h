// ActiveRunsReader: the runs with active jobs of the heavy repositories,
// every one at once, for wait-quiet.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "gitea/client.h"
#include "gitea/owner_jobs.h"
#include "gitea/run_source.h"
#include "gitea/wait.h"

namespace gitea {

class ActiveRunsReader {
 public:
  explicit ActiveRunsReader(RunSource& source) : source_(source), client_(source.Client()) {}

  // The runs of each of `repos` (in that order) that have active jobs, as
  // far as they are known, read together: every job that is held back,
  // waits for a runner, runs or is being cancelled where the job list
  // answers, else those among the task list's newest 10 tasks. A run may
  // hold finished jobs besides. Where the owner's job list serves
  // (OwnerJobs), a poll asks it instead of each repository's lists.
  // BudgetSpent tells whether the client's budget cut a request short.
  ActivityPoll Read(std::span<const std::string> repos);

 private:
  // What the reader knows of one repository from the polls before.
  struct Repo {
    // The job list has answered; and it had active jobs in the last poll:
    // the run list is asked beside the other lists of a repository in its
    // first poll and while it is busy. Unread: its task list failed in the
    // last poll, and its other lists wait for it to answer, so that a route
    // a server lacks is not asked of a repository that is not there, and
    // one made meanwhile is not judged by lists answered before it was.
    bool Listed = false;
    bool Busy = false;
    bool Unread = false;
  };
  // The record of `repo`, made empty where there was none.
  Repo& record(std::string_view repo);
  bool listsRefused(std::string_view repo) const { return source_.ListsRefused(repo); }
  bool refuse(std::string_view repo, bool refused) { return source_.Refuse(repo, refused); }

  RunSource& source_;
  const Client& client_;
  std::map<std::string, Repo, std::less<>> repos_;
  OwnerJobs owner_{client_};
};

}  // namespace gitea
