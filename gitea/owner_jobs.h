// OwnerJobs: the active runs of the heavy repositories read from the job
// list of their owner, one request a poll where the server gives it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/time.h"
#include "gitea/client.h"
#include "gitea/records.h"
#include "gitea/wait.h"
#include "gitea/workflow.h"

namespace gitea {

// From 1.25 Gitea lists the active jobs of every repository of an owner in
// one answer: the token's user's own (/user/actions/jobs), an
// organisation's (/orgs/{org}/actions/jobs: on 1.25 to its owners, from
// 1.26 to its members). Each entry names its repository in its address and
// its run by ID; on 1.25 its page names the run's number too, from 1.26 the
// run's own route tells it, once (a number never changes). The task list,
// which the descriptors' order and the tasks' IDs come from, is read where
// it can say something new: in a repository's first poll, while it cannot
// be read, when a job starts running (a new task), and on 1.27 in every
// poll, since no status word of the job list selects a cancelling job.
class OwnerJobs {
 public:
  explicit OwnerJobs(const Client& client) : client_(client) {}

  // Whether a poll's first round should ask the token's user: with a token,
  // until the route is settled.
  bool WantsTokenUser() const { return client_.HasToken() && route_ == Route::kUnsettled; }
  // Settles the route once, from the server's version and the token's user
  // (`user` not asked: the route stays unsettled). Gitea 1.25 or later
  // takes the user route when the owner is the token's user (ASCII case
  // aside), else the organisation's; every other server, and an unreadable
  // version, neither.
  void Settle(const base::Result<ServerVersion>& version, Refusable<std::string> user);
  // Whether the polls go through the owner's list: settled on it, and not
  // refused.
  bool Serves() const { return route_ == Route::kUser || route_ == Route::kOrganisation; }

  // One poll of `repos` through the owner's list; `tasks`, where given, the
  // task lists of `repos` already read in this poll, else the ones it needs
  // are asked beside the list. None when the list is refused (401, 403, 404:
  // the owner is no organisation, or the caller may not list its jobs):
  // noted for the life of the object, and the caller reads per repository.
  std::optional<ActivityPoll> Poll(std::span<const std::string> repos,
                                   const std::vector<base::Result<std::vector<Task>>>* tasks);

 private:
  enum class Route { kUnsettled, kUser, kOrganisation, kNone };
  // The task a running job was seen with, and the start its entry gave
  // then: a new start is a new task. Task 0: none among the tasks read;
  // -1: none it can have (its run has another job of its name).
  struct Seen {
    int64_t Task = 0;
    base::Time Started;
  };
  // What is known of one repository from the polls before.
  struct Repo {
    bool Read = false;                // its task list has answered
    std::map<int64_t, Seen> Running;  // by job ID
  };
  Repo& record(std::string_view repo);

  const Client& client_;
  Route route_ = Route::kUnsettled;
  bool numbersInPages_ = false;  // 1.25: a job's page names its run's number
  bool cancelling_ = false;      // 1.27: cancelling jobs only the task list shows
  std::map<std::string, Repo, std::less<>> repos_;  // by lower-cased name
  std::map<int64_t, int64_t> numbers_;              // run numbers, by run ID
};

// The owner and repository a job's address names ("<root>/api/v1/repos/
// <owner>/<repo>/actions/jobs/<id>"), as written; both empty when the
// address has another form.
struct JobRepo {
  std::string Owner;
  std::string Repo;
};
JobRepo RepoOfJobURL(std::string_view url);

// The run number a job's page names ("<root>/<owner>/<repo>/actions/runs/
// <number>/jobs/<index>", Gitea 1.25); 0 when it names none.
int64_t RunNumberOfJobPage(std::string_view page);

}  // namespace gitea
