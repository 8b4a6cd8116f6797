// NewestRunReader: the newest run of a repository, for wait.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/round.h"
#include "gitea/run_source.h"

namespace gitea {

class NewestRunReader {
 public:
  explicit NewestRunReader(RunSource& source) : source_(source) {}

  // The repository's newest run (the largest run number), each job at its
  // latest attempt; none when the repository has no run. The task list's
  // newest 30 tasks, and the newest run with its jobs where the routes
  // answer.
  base::Result<std::optional<Run>> Read(std::string_view repo);

 private:
  // What the reader knows of one repository from the polls before.
  struct Repo {
    // The ID of the run it found last, whose jobs are asked beside the
    // lists on the next poll.
    int64_t NewestID = 0;
  };

  // The lists of one poll: the newest run, and the jobs of the run guessed
  // to be it (ID Guess, 0 for none).
  struct Lists {
    Pending<WorkflowRunList> Runs;
    Pending<WorkflowJobList> Guessed;
    int64_t Guess = 0;
  };
  // Hands out the lists in `round`.
  static Lists askLists(Round& round, std::string_view repo, int64_t guess);
  // The newest run from `lists` and `tasks` (read as `fromTasks`); none
  // when the lists refuse, and the task list is to serve.
  std::optional<base::Result<std::optional<Run>>> fromLists(std::string_view repo, Repo& record,
                                                            Lists& lists,
                                                            const std::vector<Task>& tasks,
                                                            const std::vector<Run>& fromTasks);

  RunSource& source_;
  std::map<std::string, Repo, std::less<>> repos_;
};

}  // namespace gitea
