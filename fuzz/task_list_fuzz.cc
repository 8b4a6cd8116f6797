// Fuzzes the task-list decoder: any body is a value or a failure, never a
// crash; a decode that succeeds read every field exactly as the JSON says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_oracle.h"
#include "gitea/records.h"

namespace {

// Builds the expected task from the oracle's parse of one run object, passing each of eleven
// fields' existing value along with its JSON key.
void readTask(const fuzz::Json& o, gitea::Task& t) {
  t.ID = fuzz::wantInt(o, "id", t.ID);
  t.Name = fuzz::wantString(o, "name", t.Name);
  t.HeadBranch = fuzz::wantString(o, "head_branch", t.HeadBranch);
  t.RunNumber = fuzz::wantInt(o, "run_number", t.RunNumber);
  t.Status = fuzz::wantString(o, "status", t.Status);
  t.DisplayTitle = fuzz::wantString(o, "display_title", t.DisplayTitle);
  t.WorkflowID = fuzz::wantString(o, "workflow_id", t.WorkflowID);
  t.URL = fuzz::wantString(o, "url", t.URL);
  t.CreatedAt = fuzz::wantTime(o, "created_at", t.CreatedAt);
  t.UpdatedAt = fuzz::wantTime(o, "updated_at", t.UpdatedAt);
  t.RunStartedAt = fuzz::wantTime(o, "run_started_at", t.RunStartedAt);
}

// Compares exactly the eleven fields readTask fills, so any other field of Task is not checked
// here.
bool sameTask(const gitea::Task& a, const gitea::Task& b) {
  return a.ID == b.ID && a.Name == b.Name && a.HeadBranch == b.HeadBranch &&
         a.RunNumber == b.RunNumber && a.Status == b.Status && a.DisplayTitle == b.DisplayTitle &&
         a.WorkflowID == b.WorkflowID && a.URL == b.URL && a.CreatedAt == b.CreatedAt &&
         a.UpdatedAt == b.UpdatedAt && a.RunStartedAt == b.RunStartedAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  gitea::TaskList list;
  const base::Failure err = gitea::DecodeTaskList(body, &list);

  // These invariants run before the error check, so they hold for whatever the list holds even
  // when the decode failed: the duration is never negative, an active task is never OK and an
  // active task's duration is exactly zero.
  for (const gitea::Task& t : list.WorkflowRuns) {
    fuzz::check(t.Duration() >= base::Duration(), "a task's duration is never negative");
    fuzz::check(!(t.Active() && t.OK()), "no task is both active and OK");
    if (t.Active()) fuzz::check(t.Duration() == base::Duration(), "an active task lasts 0");
  }
  if (err) {
    fuzz::check(!err.Message().empty(), "a failure carries a message");
    return 0;
  }

  const std::optional<fuzz::Json> doc = fuzz::firstValue(body);
  fuzz::check(doc.has_value(), "a successful decode read JSON");
  // An object or null is the only top level a successful decode may have come from; any other
  // value fails this check.
  fuzz::check(doc->is_object() || doc->is_null(), "a task list is read from an object");
  std::vector<gitea::Task> want;
  // For null, `want` stays empty, so the decoded list must be empty too.
  if (doc->is_object()) fuzz::wantList(*doc, "workflow_runs", want, readTask);
  // The lengths must agree before the loop, which indexes `list.WorkflowRuns` by positions in
  // `want`.
  fuzz::check(list.WorkflowRuns.size() == want.size(), "the list has the array's length");
  for (size_t i = 0; i < want.size(); i++)
    fuzz::check(sameTask(list.WorkflowRuns[i], want[i]), "every task field is read as written");
  return 0;
}
