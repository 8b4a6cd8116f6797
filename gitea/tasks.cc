// Client::Tasks: a repository's newest Actions tasks, newest first.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "gitea/client.h"
#include "gitea/round.h"

using base::Failure;
using base::Format;
using base::Result;

namespace gitea {

// Every version is sent the page: without one Gitea up to 1.25 answers every
// row at once, while 1.26 and later answer the first page.
std::string Client::tasksPath(std::string_view repo, int64_t limit, int64_t page) const {
  return Format("/api/v1/repos/%s/%s/actions/tasks?limit=%d&page=%d", PathEscape(owner_),
                PathEscape(repo), limit, page);
}

Result<std::vector<Task>> Client::Tasks(std::string_view repo, int64_t limit) const {
  Round round(*this);
  Pending<std::vector<Task>> tasks = round.Tasks(repo, limit);
  round.Send();
  return tasks.Take();
}

std::vector<int64_t> Client::firstTaskPages(int64_t limit) {
  // Every task: the first page, whose count tells which others hold rows;
  // else the pages the limit needs, two at most.
  if (limit <= 0 || limit <= kMaxPage) return {1};
  return {1, 2};
}

Result<std::vector<Task>> Client::readTasks(Pages& pages, int64_t limit) {
  const bool every = limit <= 0;
  // The server applies a limit only to a page; each holds at most 50.
  const int64_t size = every ? kMaxPage : std::min(limit, kMaxPage);
  // The pages the limit needs; for every task, known from the first page's
  // count.
  int64_t needed = every ? 1 : (limit + size - 1) / size;
  // How far ahead of the page read the next ones go out: the next page the
  // limit may need, so pages come two a round trip; up to kPagesAhead once
  // the count tells which pages hold rows.
  int64_t ahead = every ? 0 : 1;
  std::vector<Task> tasks;
  std::set<int64_t> seen;
  bool twice = false;  // a row came on two pages
  int64_t sent = 1;    // the pages up to this one are asked or sent ahead
  Failure err;
  // One page past those needed is read only for a row that others moved
  // out of them.
  for (int64_t page = 1; page <= needed + (twice ? 1 : 0); ++page) {
    for (; sent < std::min(needed, page + ahead); ++sent) pages.Start(sent + 1);
    Refusable<TaskList> list = pages.TakeJSON(page, "task list", &DecodeTaskList);
    if (list.Err) {
      tasks = std::move(list.Value.WorkflowRuns);
      err = list.Err;
      break;
    }
    const size_t got = list.Value.WorkflowRuns.size();
    size_t fresh = 0;
    // A task made between two pages moves the rows by one: one may come
    // twice.
    for (Task& t : list.Value.WorkflowRuns) {
      if (seen.insert(t.ID).second) {
        tasks.push_back(std::move(t));
        ++fresh;
      } else {
        twice = true;
      }
    }
    if (every && page == 1) {
      const int64_t total = list.Value.TotalCount;
      needed = total > 0 ? std::min((total + size - 1) / size, kMaxListPages) : kMaxListPages;
      ahead = kPagesAhead;
    }
    // A short page is the last; a page of rows already seen is a server
    // that ignores the page and would answer the same one forever.
    if (static_cast<int64_t>(got) < size || fresh == 0) break;
    if (!every && static_cast<int64_t>(tasks.size()) >= limit) break;
  }
  // The pages sent ahead and not read go with `pages`.
  if (err) return {std::move(tasks), err};
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.ID > b.ID; });
  if (!every && tasks.size() > static_cast<size_t>(limit)) {
    tasks.resize(static_cast<size_t>(limit));
  }
  return {std::move(tasks), {}};
}

}  // namespace gitea
