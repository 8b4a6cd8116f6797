// Round and Pages: requests sent together and the handles their answers are
// taken through.
#include "gitea/round.h"

#include <algorithm>
#include <utility>

using base::Failure;
using base::Response;
using base::Result;

namespace gitea {

// Every page started and never taken goes to the client's drop. That waits for its answer, so an
// abandoned handle does not cut off a transfer in flight.
Pages::~Pages() {
  for (auto& [page, started] : started_) client_->drop(std::move(started));
}

void Pages::Start(int64_t page) {
  // A second Start of the same page does nothing. This lets State::Send start the first pages
  // while a reader's own Start calls for those pages are harmless.
  if (started_.contains(page)) return;
  started_.emplace(page, client_->start(pathOf_(page), kHeldAnswerLimit));
}

Refusable<Response> Pages::Take(int64_t page) {
  auto it = started_.find(page);
  // A page never started is asked now and waited for.
  if (it == started_.end()) return client_->request(pathOf_(page), kHeldAnswerLimit);
  Client::Started started = std::move(it->second);
  // The page is erased before finishing, so the destructor will not drop it again. A later Take of
  // the same page then falls to the request branch above and asks anew.
  started_.erase(it);
  return client_->finish(std::move(started));
}

template <class T>
Refusable<T> Pages::TakeJSON(int64_t page, std::string_view what,
                             Failure (*decode)(std::string_view, T*)) {
  // The client's decodeJSON turns the raw answer into T, or into a failure that names `what`.
  return Client::decodeJSON(Take(page), what, decode);
}

// The template is defined only in this file, so these are the only T that TakeJSON can be used
// with elsewhere; a route decoding a new type needs its own line here.
template Refusable<TaskList> Pages::TakeJSON(int64_t, std::string_view,
                                             Failure (*)(std::string_view, TaskList*));
template Refusable<WorkflowRunList> Pages::TakeJSON(int64_t, std::string_view,
                                                    Failure (*)(std::string_view,
                                                                WorkflowRunList*));
template Refusable<std::vector<CommitStatus>> Pages::TakeJSON(
    int64_t, std::string_view, Failure (*)(std::string_view, std::vector<CommitStatus>*));
template Refusable<WorkflowRun> Pages::TakeJSON(int64_t, std::string_view,
                                                Failure (*)(std::string_view, WorkflowRun*));
template Refusable<WorkflowJobList> Pages::TakeJSON(int64_t, std::string_view,
                                                    Failure (*)(std::string_view,
                                                                WorkflowJobList*));
template Refusable<ServerVersion> Pages::TakeJSON(int64_t, std::string_view,
                                                  Failure (*)(std::string_view, ServerVersion*));

void Round::Send() {
  // The list is moved out and then cleared, because a moved-from vector is only valid and not
  // surely empty. A second Send then finds nothing to send.
  std::vector<std::function<void()>> unsent = std::move(unsent_);
  unsent_.clear();
  // Each callback holds only a weak pointer, so a handle already taken or destroyed is skipped.
  // State::Send's own flag stops a handle whose Take already sent from sending twice.
  for (const std::function<void()>& send : unsent) send();
}

Pending<std::vector<Task>> Round::Tasks(std::string_view repo, int64_t limit) {
  // A limit of zero or less reads full pages; otherwise the page size is the limit, capped at
  // kMaxPage.
  const int64_t size = limit <= 0 ? kMaxPage : std::min(limit, kMaxPage);
  // The repo is copied into a string because the view may not outlive the call, while the client
  // is held by reference and must outlive the handle.
  return add<std::vector<Task>>([&c = client_, repo = std::string(repo),
                                 size](int64_t page) { return c.tasksPath(repo, size, page); },
                                Client::firstTaskPages(limit),
                                [limit](Pages& p) { return Client::readTasks(p, limit); });
}

namespace {

// The one page of a route that is not a list read page by page.
template <class T>
std::function<Refusable<T>(Pages&)> single(std::string_view what,
                                           Failure (*decode)(std::string_view, T*)) {
  // Always page 1, with `what` held as a view; every caller here passes a string literal, so it
  // stays valid.
  return [what, decode](Pages& p) { return p.TakeJSON(1, what, decode); };
}

}  // namespace

Pending<WorkflowRunList> Round::Runs(std::string_view repo, int64_t page, int64_t limit) {
  // The path is built once, with the route's own page and limit inside it, so the page number the
  // Pages pass is ignored.
  return add<WorkflowRunList>(
      [path = client_.runsPath(repo, page, limit)](int64_t) { return path; }, {1},
      single("run list", &DecodeRunList));
}

Pending<WorkflowRunList> Round::RunsOfCommit(std::string_view repo, std::string_view sha,
                                             int64_t limit) {
  return add<WorkflowRunList>(
      [path = client_.runsOfCommitPath(repo, sha, limit)](int64_t) { return path; }, {1},
      single("run list", &DecodeRunList));
}

Pending<std::vector<CommitStatus>> Round::CommitStatuses(std::string_view repo,
                                                         std::string_view sha, int64_t limit) {
  return add<std::vector<CommitStatus>>(
      [path = client_.commitStatusesPath(repo, sha, limit)](int64_t) { return path; }, {1},
      single("commit status list", &DecodeCommitStatuses));
}

Pending<WorkflowRun> Round::RunByID(std::string_view repo, int64_t runID) {
  return add<WorkflowRun>([path = client_.runPath(repo, runID)](int64_t) { return path; }, {1},
                          single("run", &DecodeRun));
}

Pending<WorkflowJobList> Round::RunJobs(std::string_view repo, int64_t runID, int64_t limit) {
  // Only page 1 is started up front; readJobs starts and takes any further pages it needs as it
  // reads.
  return add<WorkflowJobList>([&c = client_, repo = std::string(repo), runID, limit](
                                  int64_t page) { return c.runJobsPath(repo, runID, limit, page); },
                              {1}, [limit](Pages& p) { return Client::readJobs(p, limit); });
}

Pending<WorkflowJobList> Round::ActiveJobs(std::string_view repo, int64_t limit) {
  return add<WorkflowJobList>([&c = client_, repo = std::string(repo),
                               limit](int64_t page) { return c.activeJobsPath(repo, limit, page); },
                              {1}, [limit](Pages& p) { return Client::readJobs(p, limit); });
}

Pending<WorkflowJobList> Round::OwnerActiveJobs(bool tokenUser, int64_t limit) {
  return add<WorkflowJobList>(
      [&c = client_, tokenUser, limit](int64_t page) {
        return c.ownerActiveJobsPath(tokenUser, limit, page);
      },
      {1}, [limit](Pages& p) { return Client::readJobs(p, limit); });
}

Pending<std::string> Round::TokenUser() {
  // The raw answer goes to readTokenUser instead of a JSON decoder, so that reader decides how to
  // read it.
  return add<std::string>([](int64_t) { return std::string("/api/v1/user"); }, {1},
                          [](Pages& p) { return Client::readTokenUser(p.Take(1)); });
}

Pending<PullRequest> Round::Pull(std::string_view repo, int64_t number) {
  return add<PullRequest>([path = client_.pullPath(repo, number)](int64_t) { return path; }, {1},
                          single("pull request", &DecodePullRequest));
}

Pending<ServerVersion> Round::Version() {
  const Client& c = client_;
  // Known, the handle asks nothing and holds the version.
  std::vector<int64_t> first;
  // With the version already known, `first` stays empty and sending the round starts no request.
  if (!c.VersionKnown()) first.push_back(1);
  return add<ServerVersion>([](int64_t) { return Client::versionPath(); }, std::move(first),
                            [&c](Pages& p) -> Result<ServerVersion> {
                              // This is checked again at take time, since another handle may have
                              // stored the version meanwhile. A page 1 started but left untaken is
                              // then dropped by the Pages destructor.
                              if (c.VersionKnown()) return c.Version();
                              Refusable<ServerVersion> v = p.TakeJSON(1, "version", &DecodeVersion);
                              // keepVersion is given the decoded version or its failure and
                              // returns what this handle answers with.
                              return c.keepVersion({std::move(v.Value), v.Err});
                            });
}

}  // namespace gitea
