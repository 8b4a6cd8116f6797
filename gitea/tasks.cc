// Client::Tasks: a repository's newest Actions tasks, newest first.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "gitea/client.h"

namespace gitea {

// Without a page (0) the server answers every row it has.
std::string Client::tasksPath(std::string_view repo, int64_t limit, int64_t page) const {
  const std::string base =
      Format("/api/v1/repos/%s/%s/actions/tasks", PathEscape(owner_), PathEscape(repo));
  return page == 0 ? Format("%s?limit=%d", base, limit)
                   : Format("%s?limit=%d&page=%d", base, limit, page);
}

Result<std::vector<Task>> Client::Tasks(std::string_view repo, int64_t limit) const {
  std::vector<Task> tasks;
  if (limit <= 0) {
    Offer<TaskList> list = requestJSON(tasksPath(repo, limit, 0), "task list", &DecodeTaskList);
    if (list.Err) return {std::move(list.Value.WorkflowRuns), list.Err};
    tasks = std::move(list.Value.WorkflowRuns);
  } else {
    // The server applies a limit only to a page; each holds at most 50.
    const int64_t size = std::min(limit, kMaxPage);
    const int64_t pages = (limit + size - 1) / size;
    std::set<int64_t> seen;
    int64_t page = 1;
    for (; static_cast<int64_t>(tasks.size()) < limit; ++page) {
      // The next page the limit may need goes out before this one is read,
      // so pages come two a round trip; one left unread is dropped.
      if (page < pages) Prefetch({Ask({tasksPath(repo, size, page + 1)})});
      Offer<TaskList> list = requestJSON(tasksPath(repo, size, page), "task list", &DecodeTaskList);
      if (list.Err) {
        forget(tasksPath(repo, size, page + 1));
        return {std::move(list.Value.WorkflowRuns), list.Err};
      }
      const size_t got = list.Value.WorkflowRuns.size();
      // A task made between two pages moves the rows by one: one may come
      // twice.
      for (Task& t : list.Value.WorkflowRuns) {
        if (seen.insert(t.ID).second) tasks.push_back(std::move(t));
      }
      if (static_cast<int64_t>(got) < size) {
        ++page;
        break;
      }
    }
    forget(tasksPath(repo, size, page));
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.ID > b.ID; });
  if (limit > 0 && tasks.size() > static_cast<size_t>(limit)) {
    tasks.resize(static_cast<size_t>(limit));
  }
  return {std::move(tasks), {}};
}

}  // namespace gitea
