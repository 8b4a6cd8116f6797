// The bindings of the run routes' records and of the server's version.
#include "gitea/workflow.h"

#include <charconv>
#include <utility>

#include "base/bind.h"

using base::Bind;
using base::Binding;
using base::DecodeJSON;
using base::Failure;
using base::Field;
using base::Root;

namespace gitea {
namespace {

constexpr Field kRunFields[] = {
    Bind<&WorkflowRun::ID>("id"),
    Bind<&WorkflowRun::RunNumber>("run_number"),
    Bind<&WorkflowRun::Status>("status"),
    Bind<&WorkflowRun::Conclusion>("conclusion"),
    Bind<&WorkflowRun::DisplayTitle>("display_title"),
    Bind<&WorkflowRun::HeadBranch>("head_branch"),
    Bind<&WorkflowRun::HeadSHA>("head_sha"),
    Bind<&WorkflowRun::Event>("event"),
    Bind<&WorkflowRun::Path>("path"),
    Bind<&WorkflowRun::URL>("url"),
    Bind<&WorkflowRun::HTMLURL>("html_url"),
    Bind<&WorkflowRun::StartedAt>("started_at"),
    Bind<&WorkflowRun::CompletedAt>("completed_at"),
    Bind<&WorkflowRun::RunAttempt>("run_attempt"),
};
constexpr Binding kRun{"WorkflowRun", kRunFields};

// Passing &kRun makes each element of the "workflow_runs" array decode with the run fields above.
constexpr Field kRunListFields[] = {
    Bind<&WorkflowRunList::WorkflowRuns>("workflow_runs", &kRun),
    Bind<&WorkflowRunList::TotalCount>("total_count"),
};
constexpr Binding kRunList{"WorkflowRunList", kRunListFields};

constexpr Field kStepFields[] = {
    Bind<&WorkflowStep::Name>("name"),
    Bind<&WorkflowStep::Number>("number"),
    Bind<&WorkflowStep::Status>("status"),
    Bind<&WorkflowStep::Conclusion>("conclusion"),
    Bind<&WorkflowStep::StartedAt>("started_at"),
    Bind<&WorkflowStep::CompletedAt>("completed_at"),
};
constexpr Binding kStep{"WorkflowStep", kStepFields};

constexpr Field kJobFields[] = {
    Bind<&WorkflowJob::ID>("id"),
    Bind<&WorkflowJob::RunID>("run_id"),
    Bind<&WorkflowJob::RunAttempt>("run_attempt"),
    Bind<&WorkflowJob::Name>("name"),
    Bind<&WorkflowJob::Status>("status"),
    Bind<&WorkflowJob::Conclusion>("conclusion"),
    Bind<&WorkflowJob::HeadBranch>("head_branch"),
    Bind<&WorkflowJob::HeadSHA>("head_sha"),
    Bind<&WorkflowJob::Labels>("labels"),
    Bind<&WorkflowJob::RunnerName>("runner_name"),
    Bind<&WorkflowJob::URL>("url"),
    Bind<&WorkflowJob::HTMLURL>("html_url"),
    Bind<&WorkflowJob::CreatedAt>("created_at"),
    Bind<&WorkflowJob::StartedAt>("started_at"),
    Bind<&WorkflowJob::CompletedAt>("completed_at"),
    Bind<&WorkflowJob::Steps>("steps", &kStep),
};
constexpr Binding kJob{"WorkflowJob", kJobFields};

// Both keys decode through kJob, and DecodeJobList merges them afterwards.
constexpr Field kJobListFields[] = {
    Bind<&WorkflowJobList::Jobs>("jobs", &kJob),
    Bind<&WorkflowJobList::TotalCount>("total_count"),
    Bind<&WorkflowJobList::WorkflowJobs>("workflow_jobs", &kJob),
};
constexpr Binding kJobList{"WorkflowJobList", kJobListFields};

constexpr Field kStatusFields[] = {
    Bind<&CommitStatus::ID>("id"),
    // Only the combined status and the create option call it "state".
    Bind<&CommitStatus::State>("status"),
    Bind<&CommitStatus::TargetURL>("target_url"),
    Bind<&CommitStatus::URL>("url"),
    Bind<&CommitStatus::Context>("context"),
};
constexpr Binding kStatus{"CommitStatus", kStatusFields};

constexpr Field kAPIErrorFields[] = {
    Bind<&APIError::Message>("message"),
};
constexpr Binding kAPIError{"APIError", kAPIErrorFields};

constexpr Field kBranchFields[] = {
    Bind<&PullBranch::Ref>("ref"),
    Bind<&PullBranch::SHA>("sha"),
};
constexpr Binding kBranch{"PRBranchInfo", kBranchFields};

constexpr Field kPullFields[] = {
    Bind<&PullRequest::Number>("number"),
    Bind<&PullRequest::State>("state"),
    Bind<&PullRequest::Head>("head", &kBranch),
};
constexpr Binding kPull{"PullRequest", kPullFields};

constexpr Field kVersionFields[] = {
    Bind<&ServerVersion::Version>("version"),
};
constexpr Binding kVersion{"ServerVersion", kVersionFields};

// The leading decimal number of s, removed from it; -1 without one.
int64_t takeNumber(std::string_view& s) {
  int64_t n = -1;
  // std::from_chars accepts an optional '-' but not '+' or spaces. No digits or an out-of-range
  // value gives an error code, so the function returns -1 and s is left unchanged. A parsed
  // negative number such as "-5" is returned as is, and callers treat any value below 0 as absent.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc()) return -1;
  // Only the digits that were read are removed. For example, "26.3" yields 26 and s becomes ".3".
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return n;
}

}  // namespace

// Decodes the body through kRunList, so each element of "workflow_runs" is read with kRun's
// fields.
Failure DecodeRunList(std::string_view body, WorkflowRunList* out) {
  return DecodeJSON(body, Root<WorkflowRunList>(&kRunList), out);
}

// Accepts either list key: when the body used only "workflow_jobs", Jobs is still empty and takes
// that list. When both keys hold jobs, Jobs is kept and the other list is dropped.
Failure DecodeJobList(std::string_view body, WorkflowJobList* out) {
  Failure err = DecodeJSON(body, Root<WorkflowJobList>(&kJobList), out);
  // This runs even when decoding failed, so whatever was read before the failure still ends up in
  // Jobs.
  if (out->Jobs.empty()) out->Jobs = std::move(out->WorkflowJobs);
  // Clearing after the move leaves WorkflowJobs empty on every return, because a moved-from vector
  // is not guaranteed to be empty.
  out->WorkflowJobs.clear();
  return err;
}

Failure DecodeRun(std::string_view body, WorkflowRun* out) {
  return DecodeJSON(body, Root<WorkflowRun>(&kRun), out);
}

// The body is a top-level JSON array, and each element is decoded through kStatus.
Failure DecodeCommitStatuses(std::string_view body, std::vector<CommitStatus>* out) {
  return DecodeJSON(body, Root<std::vector<CommitStatus>>(&kStatus), out);
}

Failure DecodeJob(std::string_view body, WorkflowJob* out) {
  return DecodeJSON(body, Root<WorkflowJob>(&kJob), out);
}

Failure DecodeAPIError(std::string_view body, APIError* out) {
  return DecodeJSON(body, Root<APIError>(&kAPIError), out);
}

Failure DecodePullRequest(std::string_view body, PullRequest* out) {
  return DecodeJSON(body, Root<PullRequest>(&kPull), out);
}

// Compares major first, then minor. For example, 1.23 passes AtLeast(1, 22) and AtLeast(1, 23) but
// fails AtLeast(2, 0).
bool ServerVersion::AtLeast(int64_t major, int64_t minor) const {
  return Major > major || (Major == major && Minor >= minor);
}

Failure DecodeVersion(std::string_view body, ServerVersion* out) {
  // If decoding fails, the error is returned before any parsing, and Major, Minor and Forgejo keep
  // the values they had.
  if (Failure err = DecodeJSON(body, Root<ServerVersion>(&kVersion), out)) return err;
  // Releases read "1.26.3", development builds "1.27.0+dev-12-g3be81a6";
  // some packagers put a "v" in front.
  std::string_view text = out->Version;
  // For example, "v1.26.3" becomes "1.26.3", and takeNumber then yields 1 and leaves ".26.3".
  if (text.starts_with('v')) text.remove_prefix(1);
  const int64_t major = takeNumber(text);
  // Forgejo marks its builds with the Gitea release its API keeps to
  // ("11.0.1+gitea-1.22.0"); one built from its source archive gives its
  // own number alone, 7 or more since 2024, where Gitea's are 1.x. It has
  // Gitea 1.23's task list, web log route (by run number and job index) and
  // log store, and no run route that answers as Gitea's: it is read as 1.23.
  if (out->Version.find("+gitea-") != std::string::npos || major >= 7) {
    out->Forgejo = true;
    out->Major = 1;
    out->Minor = 23;
    return {};
  }
  // A text like "1" or "abc" still succeeds but leaves Major and Minor untouched, which is 0 for a
  // fresh ServerVersion.
  if (major < 0 || !text.starts_with('.')) return {};
  text.remove_prefix(1);
  // Continuing the example, ".26.3" becomes "26.3" and yields 26, and the ".3" is ignored.
  // "1.27.0+dev-12-g3be81a6" yields minor 27.
  const int64_t minor = takeNumber(text);
  if (minor < 0) return {};
  // Both fields are written only after both numbers parse, so a version whose minor is unreadable
  // never leaves Major set alone.
  out->Major = major;
  out->Minor = minor;
  return {};
}

}  // namespace gitea
