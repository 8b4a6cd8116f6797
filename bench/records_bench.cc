// In-process costs of the runs command: decoding a task-list answer of 100
// tasks as the forge sends it, and building the table from the tasks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cmd_runs.h"
#include "gitea/records.h"

namespace {

// A task-list answer shaped like the forge's: every key it sends, the ones
// the records skip included, newest task first.
std::string taskListAnswer(int n) {
  // Task i takes statuses[i % 6] and names[i % 4], so the six statuses and four job names recur
  // through the list. For example, i = 7 gives "failure" and "integration (ubuntu-22.04, gcc)".
  const char* statuses[] = {"success", "failure", "running", "waiting", "skipped", "cancelled"};
  const char* names[] = {"build", "unit-tests", "lint", "integration (ubuntu-22.04, gcc)"};
  std::string out = "{\"workflow_runs\":[";
  for (int i = 0; i < n; ++i) {
    // IDs fall by one per task and run numbers by one per four tasks. Tasks 0..3 share run 9000
    // and tasks 4..7 share run 8999, and the URL's job index i % 4 tells them apart.
    const int id = 48000 - i;
    const int run = 9000 - i / 4;
    // The comma goes before every object but the first, so the array has no trailing comma.
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + names[i % 4] +
           "\",\"head_branch\":\"feature/runner-cache-" + std::to_string(i % 7) +
           "\",\"head_sha\":\"3f786850e387550fdab836ed7e6dc881de23001b\",\"run_number\":" +
           std::to_string(run) + ",\"event\":\"push\",\"display_title\":\"Cache the toolchain " +
           "between jobs so that a rebuild after a small change takes seconds (#" +
           std::to_string(run) + ")\",\"status\":\"" + statuses[i % 6] +
           "\",\"workflow_id\":\"ci.yml\",\"url\":\"https://git.example.org/hound/app/actions/"
           "runs/" +
           std::to_string(run) + "/jobs/" + std::to_string(i % 4) +
           "\",\"created_at\":\"2026-05-01T10:0" + std::to_string(i % 10) +
           ":00+02:00\",\"updated_at\":\"2026-05-01T10:1" + std::to_string(i % 10) +
           ":30+02:00\",\"run_started_at\":\"2026-05-01T10:0" + std::to_string(i % 10) +
           ":05+02:00\"}";
  }
  // total_count always equals n, the number of objects written.
  return out + "],\"total_count\":" + std::to_string(n) + "}";
}

void BM_DecodeTaskList100(benchmark::State& state) {
  // The body is built once, outside the timed loop, so only the decoding is measured.
  const std::string body = taskListAnswer(100);
  for (auto _ : state) {
    // A fresh list each round means every decode starts empty, and freeing the decoded tasks is
    // timed as well.
    gitea::TaskList list;
    base::Failure err = gitea::DecodeTaskList(body, &list);
    // A decode that fails, or yields a count other than the 100 written, stops the benchmark
    // rather than timing a wrong result.
    if (err || list.WorkflowRuns.size() != 100) {
      state.SkipWithError("the answer did not decode");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  // Bytes per second are reckoned from the JSON text's length, once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
}

void BM_RunsTable100(benchmark::State& state) {
  gitea::TaskList list;
  // The decode happens once, before the loop, so only the table building is timed; a truthy
  // failure means the answer did not decode.
  if (gitea::DecodeTaskList(taskListAnswer(100), &list)) {
    state.SkipWithError("the answer did not decode");
    return;
  }
  for (auto _ : state) {
    std::string table = runhound::runsTable(list.WorkflowRuns);
    benchmark::DoNotOptimize(table);
  }
}

BENCHMARK(BM_DecodeTaskList100);
BENCHMARK(BM_RunsTable100);

}  // namespace

BENCHMARK_MAIN();
