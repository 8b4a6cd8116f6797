// ServeGitea: a repository's Actions data as a Gitea server holds it, moment
// by moment, answered on the test forge in Gitea's shapes: the task list,
// the run routes of Gitea 1.25 and the API log route.
//
//   forge::ServeGitea(f, "hound", "app", {
//       {{.ID = 40, .Number = 7, .Jobs = {forge::Queued(81, "build")}}},
//       {{.ID = 40, .Number = 7, .Jobs = {forge::Running(81, "build", 12)}}}},
//       forge::RunRoutes::kServed);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fake_forge.h"

namespace forge {

// One attempt of a job: the task a runner took it as. Status is the task
// list's word (running, success, failure, cancelled).
struct GiteaTask {
  int64_t ID = 0;
  std::string Status;
};

// One job of a run. Status is the run routes' word: queued (waiting for a
// runner), waiting (held back by needs:), in_progress, or completed with a
// Conclusion. Tasks holds its attempts, oldest first.
struct GiteaJob {
  int64_t ID = 0;
  std::string Name;
  std::string Status;
  std::string Conclusion{};
  std::vector<GiteaTask> Tasks{};
};

GiteaJob Queued(int64_t id, std::string name);
GiteaJob Held(int64_t id, std::string name);
GiteaJob Running(int64_t id, std::string name, int64_t task);
// A finished job; task 0 for one no runner took (skipped, or cancelled
// while queued).
GiteaJob Done(int64_t id, std::string name, std::string conclusion, int64_t task);

struct GiteaRun {
  int64_t ID = 0;  // the key of the per-run routes
  int64_t Number = 0;
  std::string Title{};
  std::vector<GiteaJob> Jobs{};
};

// What a server and token make of the run routes (the API log route is
// served in every case).
enum class RunRoutes {
  kMissing,    // Gitea before 1.25: 404
  kOwnerOnly,  // Gitea 1.25, a token not of the owner or an admin: the
               // repository-wide lists answer 403, the per-run jobs route
               // answers
  kServed,     // Gitea 1.25 with the owner's token; 1.26 for readers
};

// Serves repository `repo` of `owner` from `moments`, each the repository's
// runs at one moment (in any order). The task list moves on to the next
// moment each time it is asked after the first, the last one staying; the
// other routes answer from the moment the task list last showed, so that
// one poll of a command sees one moment. Routes it does not know are left
// to the forge's own. As Gitea 1.25 does, a list asked without a page
// answers every row; with one, a limit of 0 or less means 30 and one above
// 50 means 50.
void ServeGitea(FakeForge& forge, const std::string& owner, const std::string& repo,
                std::vector<std::vector<GiteaRun>> moments, RunRoutes routes);

// Gitea's JSON error answer: {"message": ..., "url": ...} with `status`.
Answer GiteaError(int status, const std::string& message);

}  // namespace forge
