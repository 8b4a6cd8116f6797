// Task properties and the bindings of the forge's records.
#include "gitea/records.h"

#include "base/bind.h"

using base::Bind;
using base::Binding;
using base::DecodeJSON;
using base::Failure;
using base::Field;
using base::Root;

namespace gitea {

// A task counts as active in any of these four states, cancelling among them, so Duration reports
// nothing for it until it settles.
bool Task::Active() const {
  // Gitea 1.27 keeps a task "cancelling" until its runner has stopped it.
  return Status == "blocked" || Status == "running" || Status == "waiting" ||
         Status == "cancelling";
}

// Skipped tasks pass alongside successful ones; every other status, active ones included, is not
// OK.
bool Task::OK() const { return Status == "success" || Status == "skipped"; }

::base::Duration Task::Duration() const {
  // Gives the zero duration when either time is missing or the task is still active, since no
  // final span exists yet.
  if (RunStartedAt.IsZero() || UpdatedAt.IsZero() || Active()) return {};
  const ::base::Duration d = UpdatedAt.Sub(RunStartedAt);
  // Clamps to zero when the update time comes before the start; a start of 10:05 with an update of
  // 10:00 gives zero, not minus five minutes.
  return d < ::base::Duration() ? ::base::Duration() : d;
}

namespace {

// Each entry ties a Task member to its JSON key; only these keys fill Task members.
constexpr Field kTaskFields[] = {
    Bind<&Task::ID>("id"),
    Bind<&Task::Name>("name"),
    Bind<&Task::HeadBranch>("head_branch"),
    Bind<&Task::RunNumber>("run_number"),
    Bind<&Task::Status>("status"),
    Bind<&Task::DisplayTitle>("display_title"),
    Bind<&Task::WorkflowID>("workflow_id"),
    Bind<&Task::URL>("url"),
    Bind<&Task::CreatedAt>("created_at"),
    Bind<&Task::UpdatedAt>("updated_at"),
    Bind<&Task::RunStartedAt>("run_started_at"),
    Bind<&Task::HeadSHA>("head_sha"),
    Bind<&Task::Event>("event"),
};
constexpr Binding kTask{"Task", kTaskFields};

// workflow_runs decodes each element through kTask, so a task list's entries take the task
// bindings.
constexpr Field kTaskListFields[] = {
    Bind<&TaskList::WorkflowRuns>("workflow_runs", &kTask),
    Bind<&TaskList::TotalCount>("total_count"),
};
constexpr Binding kTaskList{"TaskList", kTaskListFields};

constexpr Field kAssetFields[] = {
    Bind<&ReleaseAsset::Name>("name"),
    Bind<&ReleaseAsset::Size>("size"),
    Bind<&ReleaseAsset::DownloadURL>("browser_download_url"),
};
constexpr Binding kAsset{"ReleaseAsset", kAssetFields};

// assets nests kAsset, so each release decodes its asset list with the asset bindings.
constexpr Field kReleaseFields[] = {
    Bind<&Release::TagName>("tag_name"),
    Bind<&Release::Name>("name"),
    Bind<&Release::PublishedAt>("published_at"),
    Bind<&Release::Assets>("assets", &kAsset),
};
constexpr Binding kRelease{"Release", kReleaseFields};

}  // namespace

Failure DecodeTaskList(std::string_view body, TaskList* out) {
  return DecodeJSON(body, Root<TaskList>(&kTaskList), out);
}

// The body is read as a JSON array of releases, while DecodeRelease below reads a single object
// with the same bindings.
Failure DecodeReleases(std::string_view body, std::vector<Release>* out) {
  return DecodeJSON(body, Root<std::vector<Release>>(&kRelease), out);
}

Failure DecodeRelease(std::string_view body, Release* out) {
  return DecodeJSON(body, Root<Release>(&kRelease), out);
}

}  // namespace gitea
