// Round: requests sent together, each answer taken through a typed handle.
//
//   Round round(client);                                   // nothing sent yet
//   Pending<std::vector<Task>> tasks = round.Tasks(repo, 30);
//   Pending<WorkflowRunList> runs = round.Runs(repo, 1, 1);
//   round.Send();                                          // all in flight at once
//   auto [list, err] = tasks.Take();                       // what Client::Tasks gives
//   // `runs` untaken: its destructor waits for the answer and drops it
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/http.h"
#include "gitea/client.h"
#include "gitea/records.h"
#include "gitea/workflow.h"

namespace gitea {

// The pages of one list (or the one request of a route: page 1), each asked
// at most once through the client's request path and owned by the call that
// reads them. Pages started and not taken are waited for and dropped with
// it: a transfer cut off costs its connection, and its answer is on the way.
class Pages {
 public:
  Pages(const Client& client, std::function<std::string(int64_t page)> pathOf)
      : client_(&client), pathOf_(std::move(pathOf)) {}
  ~Pages();
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // Sends page `page`; nothing when it went out already.
  void Start(int64_t page);
  // The answer of page `page`, as Client::request gives it: the one started,
  // else asked now. A page is taken once.
  Refusable<base::Response> Take(int64_t page);
  // Take, decoded as Client::requestJSON decodes.
  template <class T>
  Refusable<T> TakeJSON(int64_t page, std::string_view what,
                        base::Failure (*decode)(std::string_view, T*));

 private:
  const Client* client_;
  std::function<std::string(int64_t)> pathOf_;
  std::map<int64_t, Client::Started> started_;
};

// What taking a handle gives: what the direct call of the route gives.
template <class T>
struct Taken {
  using Type = Refusable<T>;
};
template <>
struct Taken<std::vector<Task>> {
  using Type = base::Result<std::vector<Task>>;
};
template <>
struct Taken<ServerVersion> {
  using Type = base::Result<ServerVersion>;
};

class Round;

// One request (or one list read page by page) of a round, and later its
// answer. Empty when default-made: nothing asked. Moves, never copies;
// dropped untaken, it waits for what it sent and drops the answer.
template <class T>
class [[nodiscard]] Pending {
 public:
  using Answer = typename Taken<T>::Type;

  Pending() = default;

  // Whether it holds a request whose answer is not taken yet.
  bool Asked() const { return state_ != nullptr; }
  // The answer, exactly as the direct call gives it; the request goes out
  // now if its round was not sent. Once only.
  Answer Take() {
    assert(state_ != nullptr);
    std::shared_ptr<State> state = std::move(state_);
    state->Send();
    return state->Read(state->Requests);
  }

 private:
  friend class Round;
  struct State;

  std::shared_ptr<State> state_;
};

class Round {
 public:
  // Nothing is sent before Send (or a handle's Take).
  explicit Round(const Client& client) : client_(client) {}
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // Handles for the routes of Client of the same names and arguments. A list
  // read page by page sends here the pages it is sure to read first (Tasks:
  // two where the limit needs more than one) and the others as Take reads.
  Pending<std::vector<Task>> Tasks(std::string_view repo, int64_t limit);
  Pending<WorkflowRunList> Runs(std::string_view repo, int64_t page, int64_t limit);
  Pending<WorkflowRunList> RunsOfCommit(std::string_view repo, std::string_view sha, int64_t limit);
  Pending<std::vector<CommitStatus>> CommitStatuses(std::string_view repo, std::string_view sha,
                                                    int64_t limit);
  Pending<WorkflowRun> RunByID(std::string_view repo, int64_t runID);
  Pending<WorkflowJobList> RunJobs(std::string_view repo, int64_t runID, int64_t limit);
  Pending<WorkflowJobList> ActiveJobs(std::string_view repo, int64_t limit);
  Pending<WorkflowJobList> OwnerActiveJobs(bool tokenUser, int64_t limit);
  Pending<PullRequest> Pull(std::string_view repo, int64_t number);
  Pending<std::string> TokenUser();
  // Asks nothing once the client knows the version: the handle holds it.
  Pending<ServerVersion> Version();

  // Sends every request of a handle handed out and not sent yet, at once:
  // requests that do not wait for one another's answers then take one round
  // trip together.
  void Send();

 private:
  template <class T>
  Pending<T> add(std::function<std::string(int64_t)> pathOf, std::vector<int64_t> first,
                 std::function<typename Taken<T>::Type(Pages&)> read);

  const Client& client_;
  std::vector<std::function<void()>> unsent_;
};

template <class T>
struct Pending<T>::State {
  State(const Client& client, std::function<std::string(int64_t)> pathOf,
        std::vector<int64_t> first, std::function<Answer(Pages&)> read)
      : Requests(client, std::move(pathOf)), First(std::move(first)), Read(std::move(read)) {}
  void Send() {
    if (Sent) return;
    Sent = true;
    for (const int64_t page : First) Requests.Start(page);
  }
  Pages Requests;
  std::vector<int64_t> First;
  std::function<Answer(Pages&)> Read;
  bool Sent = false;
};

template <class T>
Pending<T> Round::add(std::function<std::string(int64_t)> pathOf, std::vector<int64_t> first,
                      std::function<typename Taken<T>::Type(Pages&)> read) {
  Pending<T> p;
  p.state_ = std::make_shared<typename Pending<T>::State>(client_, std::move(pathOf),
                                                          std::move(first), std::move(read));
  std::weak_ptr<typename Pending<T>::State> weak = p.state_;
  unsent_.push_back([weak] {
    if (auto state = weak.lock()) state->Send();
  });
  return p;
}

}  // namespace gitea
