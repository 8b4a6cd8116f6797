// Client::Tasks: a repository's newest Actions tasks, newest first.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "gitea/client.h"

namespace gitea {
Result<std::vector<Task>> Client::Tasks(std::string_view repo, int64_t limit) const {
  const std::string base =
      Format("/api/v1/repos/%s/%s/actions/tasks", PathEscape(owner_), PathEscape(repo));
  std::vector<Task> tasks;
  if (limit <= 0) {
    // Without a page the server answers every row it has.
    Offer<TaskList> list = requestJSON(Format("%s?limit=%d", base, limit), "task list",
                                       &DecodeTaskList);
    if (list.Err) return {std::move(list.Value.WorkflowRuns), list.Err};
    tasks = std::move(list.Value.WorkflowRuns);
  } else {
    // The server applies a limit only to a page; each holds at most 50.
    const int64_t size = std::min(limit, kMaxPage);
    std::set<int64_t> seen;
    for (int64_t page = 1; static_cast<int64_t>(tasks.size()) < limit; ++page) {
      Offer<TaskList> list = requestJSON(Format("%s?limit=%d&page=%d", base, size, page),
                                         "task list", &DecodeTaskList);
      if (list.Err) return {std::move(list.Value.WorkflowRuns), list.Err};
      const size_t got = list.Value.WorkflowRuns.size();
      // A task made between two pages moves the rows by one: one may come
      // twice.
      for (Task& t : list.Value.WorkflowRuns) {
        if (seen.insert(t.ID).second) tasks.push_back(std::move(t));
      }
      if (static_cast<int64_t>(got) < size) break;
    }
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.ID > b.ID; });
  if (limit > 0 && tasks.size() > static_cast<size_t>(limit)) {
    tasks.resize(static_cast<size_t>(limit));
  }
  return {std::move(tasks), {}};
}

}  // namespace gitea
