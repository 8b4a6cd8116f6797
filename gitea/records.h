// The records decoded from the forge's answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"
#include "base/time.h"

namespace gitea {

// One job of an Actions run, as the task list reports it.
struct Task {
  int64_t ID = 0;
  std::string Name;
  std::string HeadBranch;
  int64_t RunNumber = 0;
  std::string Status;
  std::string DisplayTitle;
  std::string WorkflowID;
  std::string URL;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  base::Time RunStartedAt;
  std::string HeadSHA;  // the commit the run was made for
  std::string Event;    // what made the run: push, pull_request, ...

  // Status is "blocked", "running", "waiting" or "cancelling".
  bool Active() const;
  // Status is "success" or "skipped".
  bool OK() const;
  // How long a finished job ran: UpdatedAt - RunStartedAt; 0 while active,
  // when either time is unset, or when the difference is negative.
  ::base::Duration Duration() const;
};

struct TaskList {
  std::vector<Task> WorkflowRuns;
  int64_t TotalCount = 0;  // the rows the server holds, over every page
};

struct ReleaseAsset {
  std::string Name;
  int64_t Size = 0;
  std::string DownloadURL;
};

struct Release {
  std::string TagName;
  std::string Name;
  base::Time PublishedAt;
  std::vector<ReleaseAsset> Assets;
};

// Decode one JSON value (what follows it is ignored). A failure names what
// was wrong and where; the records read so far are kept.
base::Failure DecodeTaskList(std::string_view body, TaskList* out);
base::Failure DecodeReleases(std::string_view body, std::vector<Release>* out);
base::Failure DecodeRelease(std::string_view body, Release* out);

}  // namespace gitea
