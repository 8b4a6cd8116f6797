// Peak memory of the log command: the built binary fetches a log from the
// scenario forge (a process of its own, so that only the command's memory is
// measured) and writes it to the null device.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kLog = 64 * 1024 * 1024;

std::string tempDir() {
  std::string t = (std::filesystem::temp_directory_path() / "runhound-bench-XXXXXX").string();
  return mkdtemp(t.data()) ? t : "";
}

pid_t spawn(std::vector<std::string> argv, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Serves a task list and a web log of `size` bytes; the base URL comes back.
struct Forge {
  explicit Forge(size_t size) {
    dir = tempDir();
    std::ofstream(dir + "/scenario.json")
        << "{\"routes\": {\"/api/v1/repos/hound/app/actions/tasks?limit=50&page=1\": [{\"json\": "
           "{\"workflow_runs\": [{\"id\": 5, \"run_number\": 3, \"status\": \"success\"}]}}],"
           "\"/hound/app/actions/runs/3/jobs/0/logs\": [{\"content_type\": \"text/plain\", "
           "\"big_body\": "
        << size << "}]}}\n";
    int p[2];
    if (pipe(p) != 0) return;
    pid = spawn({FORGE_BINARY, dir + "/scenario.json"}, p[1]);
    close(p[1]);
    char buf[256];
    const ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    if (n > 0) url.assign(buf, static_cast<size_t>(n));
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    std::ofstream(dir + "/config.json") << "{\"url\": \"" << url << "\", \"owner\": \"hound\"}\n";
  }
  ~Forge() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir, url;
  pid_t pid = -1;
};

void runLog(benchmark::State& state, size_t size) {
  Forge forge(size);
  if (forge.url.empty()) {
    state.SkipWithError("the scenario forge did not start");
    return;
  }
  setenv("RUNHOUND_CONFIG", (forge.dir + "/config.json").c_str(), 1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  long peakKiB = 0;
  for (auto _ : state) {
    const pid_t pid = spawn({RUNHOUND_BINARY, "log", "app", "3"}, null);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("runhound log failed");
      break;
    }
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  close(null);
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024;
  if (size >= kLog)
    state.counters["peak_per_log"] =
        static_cast<double>(peakKiB) * 1024 / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The fixed cost: the same command with a log of one line.
void BM_LogCommandSmallLog(benchmark::State& state) { runLog(state, 64); }
// peak_per_log should stay under about 1.3: the log is held once.
void BM_LogCommand64MiB(benchmark::State& state) { runLog(state, kLog); }

BENCHMARK(BM_LogCommandSmallLog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LogCommand64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
