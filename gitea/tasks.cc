// Client::Tasks: a repository's newest Actions tasks, newest first.
#include <algorithm>

#include "gitea/client.h"
#include "base/format.h"

namespace gitea {

Result<std::vector<Task>> Client::Tasks(std::string_view repo, int64_t limit) const {
  auto [resp, err] = get(Format("/api/v1/repos/%s/%s/actions/tasks?limit=%d", PathEscape(Owner),
                                PathEscape(repo), limit),
                         kLogLimit);
  if (err) return {{}, err};
  // A listing is read with the same bound as a log so a runaway answer
  // cannot take all memory; what is cut off would not decode anyway.
  if (resp.Truncated) return {{}, Failf("task list larger than %d bytes", kLogLimit)};
  TaskList list;
  if (Failure decodeErr = DecodeTaskList(resp.Body, &list)) {
    return {std::move(list.WorkflowRuns), decodeErr};
  }
  std::vector<Task>& tasks = list.WorkflowRuns;
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.ID > b.ID; });
  if (limit > 0 && tasks.size() > static_cast<size_t>(limit)) {
    tasks.resize(static_cast<size_t>(limit));
  }
  return {std::move(tasks), {}};
}

}  // namespace gitea
