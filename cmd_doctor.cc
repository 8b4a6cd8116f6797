// The doctor command: what works for this caller, and what to do about what
// does not. It asks the server only what the other commands ask (and who
// the token is), and runs nothing on the log store's host but one test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "config.h"
#include "doctor.h"
#include "documents.h"
#include "gitea/actions.h"
#include "gitea/number_run.h"
#include "gitea/run_source.h"
#include "pipeline.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

// The only option is "json"; cmdDoctor reads it to choose between doctorDocument and doctorLines.
OptionSet doctorOptions() {
  OptionSet set("doctor");
  set.BoolOption("json", "print the checks as JSON");
  return set;
}

std::string doctorLines(const std::vector<DoctorCheck>& checks) {
  std::string out;
  for (const DoctorCheck& c : checks) {
    // The level is padded to four columns, so "ok" lines up with "warn" and "FAIL". Names and
    // texts go through base::Visible before they are printed.
    out += base::Format("%-4s  %s: %s\n", c.Level, base::Visible(c.Name), base::Visible(c.Text));
  }
  return out;
}

namespace {

using base::Format;

// The checks so far, and whether an HTTP log route answered anywhere.
struct Doctor {
  // Checks are kept in the order they were added, and cmdDoctor prints them in that order.
  std::vector<DoctorCheck> Checks;
  // Only logRoute sets this, when a log route delivered. checkStore reads it, so it has to run
  // after every checkRoutes.
  bool LogRouteAnswered = false;
  void Add(std::string level, std::string name, std::string text) {
    Checks.push_back({std::move(level), std::move(name), std::move(text)});
  }
};

// "answers in 12ms", rounded to the millisecond.
std::string roundTrip(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return base::Duration(ns).Round(base::kMillisecond).String();
}

// An HTTP Date ("Sun, 06 Nov 1994 08:49:37 GMT") as Unix seconds; -1 when
// it has another form.
int64_t httpDate(const std::string& text) {
  std::tm tm{};
  // The whole text must match: any trailing characters give -1. timegm reads the fields as UTC,
  // which fits the GMT the format requires.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  return static_cast<int64_t>(::timegm(&tm));
}

void checkConfig(Doctor& d, const ConfigReport& r) {
  const std::string where = Format("%s (%s)", r.Path, r.Why);
  // Every state except kRead adds one FAIL and returns, so later checks see no usable
  // configuration.
  switch (r.State) {
    case ConfigReport::File::kNoPath:
      d.Add("FAIL", "config", r.Error);
      return;
    case ConfigReport::File::kMissing:
      d.Add("FAIL", "config",
            Format("%s does not exist: every default applies (url %s, owner %s); fix: write it "
                   "with your server's url and owner (any other command creates it with the "
                   "defaults)",
                   where, r.Config.URL, r.Config.Owner));
      return;
    case ConfigReport::File::kUnreadable:
      d.Add("FAIL", "config",
            Format("%s cannot be read (%s): every default applies; fix: make it a readable "
                   "file of at most 1 MiB",
                   where, r.Error));
      return;
    case ConfigReport::File::kRead:
      break;
  }
  // A file that was read but held an error still fails. Notes become warnings only when it read
  // without error.
  if (!r.Error.empty()) {
    d.Add("FAIL", "config",
          Format("%s: %s: every default applies, silently for the other commands; fix: "
                 "correct the file",
                 where, r.Error));
    return;
  }
  d.Add("ok", "config", where + ", read");
  for (const std::string& note : r.Notes) {
    d.Add("warn", "config", note + "; fix: correct or remove it");
  }
}

// The server's version, how long it took and its clock. Returns the version
// when it answered.
std::optional<gitea::ServerVersion> checkServer(Doctor& d, const gitea::Client& client) {
  // Only the version request is timed. The wall-clock time is taken after the answer, so the gap
  // compared with Date includes the round trip.
  const auto start = std::chrono::steady_clock::now();
  gitea::Refusable<gitea::Client::DatedVersion> v = client.VersionWithDate();
  const std::string took = roundTrip(std::chrono::steady_clock::now() - start);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // An error with no HTTP status means no answer came at all, so the server is reported as
  // unreachable.
  if (v.Err && v.Status == 0) {
    d.Add("FAIL", "server",
          Format("cannot reach %s: %v; fix: set \"url\" to your Gitea server's address",
                 client.BaseURL(), v.Err));
    return std::nullopt;
  }
  // A 401 with a token still counts as the server answering ("ok"). cmdDoctor reads that last "ok"
  // to go on to the token check even though no version came back; without a token, a 401 falls
  // through to the next branch.
  if (v.Err && v.Status == 401 && client.HasToken()) {
    d.Add("ok", "server",
          Format("%s answers in %s, but refuses the token (401), so its version is not known",
                 client.BaseURL(), took));
    return std::nullopt;
  }
  if (v.Err) {
    d.Add("FAIL", "server",
          Format("%s answers in %s, but not as Gitea does (%v); fix: set \"url\" to the "
                 "server's base address, without /api/v1",
                 client.BaseURL(), took, v.Err));
    return std::nullopt;
  }
  const gitea::ServerVersion& sv = v.Value.Version;
  d.Add(
      "ok", "server",
      Format("%s answers in %s: %s %s%s", client.BaseURL(), took, sv.Forgejo ? "Forgejo" : "Gitea",
             sv.Version, sv.Forgejo ? " (read as Gitea 1.23: its run routes are not asked)" : ""));
  // Within two seconds either way counts as in step. For example, a Date of 10:00:00 against a
  // local 10:00:03 gives diff = -3, which is reported as 3s behind.
  const int64_t date = httpDate(v.Value.Date);
  if (date < 0) {
    d.Add("warn", "clock", "the server's answer has no Date, so its clock is not known");
  } else if (const int64_t diff = date - now; diff >= -2 && diff <= 2) {
    // The Date counts whole seconds, and the answer took its time.
    d.Add("ok", "clock", "the server's Date is within 2s of this machine's clock");
  } else {
    d.Add("warn", "clock",
          Format("the server's clock is %v %s this machine's; fix: keep both in step (NTP): "
                 "times shown and run durations come from the server",
                 base::Seconds(diff < 0 ? -diff : diff), diff < 0 ? "behind" : "ahead of"));
  }
  return sv;
}

// Without a token, only a warning is added and the server is not asked. Otherwise the server's
// answer on whose token it is decides the level.
void checkToken(Doctor& d, const gitea::Client& client, const ConfigReport& r) {
  if (!client.HasToken()) {
    d.Add("warn", "token",
          "none, so anonymous: private repositories, the run and job lists and the API log "
          "route need one; fix: set \"token\" in the configuration, or RUNHOUND_TOKEN");
    return;
  }
  const std::string from = "from " + r.TokenSource;
  gitea::Refusable<std::string> user = client.TokenUser();
  if (!user.Err) {
    d.Add("ok", "token", Format("%s, accepted: it is %s's", from, user.Value));
  } else if (user.Status == 401) {
    d.Add("FAIL", "token",
          from +
              ", refused (401): the server knows no such token; fix: make a new one in the "
              "user's settings (Applications) and set it");
  } else if (user.Status == 403) {
    d.Add("warn", "token",
          from +
              ", accepted, but whose it is the server will not say (403: the token lacks "
              "the read:user scope); fix: none needed, unless you want to see it here");
  } else {
    d.Add("warn", "token", Format("%s: whose it is is not known: %v", from, user.Err));
  }
}

// How a route that not every server or caller has answered.
template <class T>
void offered(Doctor& d, const std::string& name, const gitea::Refusable<T>& o, std::string ok) {
  // Absent routes (404/405) and refusals (401/403) only warn. Any other failure is a FAIL.
  if (!o.Err) {
    d.Add("ok", name, "answers" + (ok.empty() ? "" : " (" + ok + ")"));
  } else if (o.Status == 404 || o.Status == 405) {
    d.Add("warn", name, Format("not there (%d): Gitea 1.25 adds it", o.Status));
  } else if (o.Status == 401) {
    d.Add("warn", name, "refused (401): it needs a token");
  } else if (o.Status == 403) {
    d.Add("warn", name,
          "refused to this token (403): Gitea 1.25 gives it to the repository's owner and site "
          "admins only, 1.26 to every reader");
  } else {
    d.Add("FAIL", name, Format("%v; the commands fail as on a failing task list", o.Err));
  }
}

void logRoute(Doctor& d, const std::string& name, const gitea::LogOutcome& log, int64_t bytes) {
  if (!log.Err) {
    d.LogRouteAnswered = true;
    // The byte count is what the shared counting writer summed while this route delivered.
    d.Add("ok", name, Format("answers (a log of %d bytes)", bytes));
  } else if (log.Refusal != 0) {
    d.Add("warn", name, Format("refused (%d): log goes on to the next source", log.Refusal));
  } else {
    d.Add("warn", name, Format("%v: log goes on to the next source", log.Err));
  }
}

// Which Actions routes answer for `repo`, as the other commands would ask.
void checkRoutes(Doctor& d, const gitea::Client& client, const gitea::ServerVersion* sv,
                 const std::string& repo) {
  // The same task list of at most 30 that the run lookup below reuses through FromTasks, so it is
  // asked only once.
  auto [tasks, tasksErr] = client.Tasks(repo, 30);
  if (tasksErr) {
    d.Add("FAIL", repo + " task list",
          Format("%v; fix: check the repository's name and \"owner\" (%s), and that the token "
                 "may read it",
                 tasksErr, client.Owner()));
    return;
  }
  // An empty list ends this repository's checks with "ok", and no run or log route is tried.
  if (tasks.empty()) {
    d.Add("ok", repo + " task list", "answers, with no task yet: no run route is tried");
    return;
  }
  const gitea::Task& newest = tasks.front();
  d.Add("ok", repo + " task list", Format("answers (newest run #%d)", newest.RunNumber));
  const bool forgejo = sv != nullptr && sv->Forgejo;
  // Only from 1.26 does the newest task's URL give a run ID; otherwise it stays 0 and the run list
  // may fill it in.
  int64_t runID = sv != nullptr && sv->AtLeast(1, 26) ? gitea::RunIDOfTaskURL(newest.URL) : 0;
  if (forgejo) {
    for (const char* route : {" run list", " job list", " run's jobs"}) {
      d.Add("warn", repo + route,
            "not asked of Forgejo, whose run routes answer in shapes of "
            "their own");
    }
  } else {
    gitea::Refusable<gitea::WorkflowRunList> runs = client.Runs(repo, 1, 1);
    // The run list's first run supplies the ID only when the task URL gave none.
    if (!runs.Err && !runs.Value.WorkflowRuns.empty() && runID == 0) {
      runID = runs.Value.WorkflowRuns.front().ID;
    }
    offered(d, repo + " run list", runs, "");
    offered(d, repo + " job list", client.ActiveJobs(repo, gitea::kMaxPage), "");
    if (runID == 0) {
      d.Add("warn", repo + " run's jobs",
            "not asked: no run ID is known (up to Gitea 1.25 only the run list gives it)");
    } else {
      offered(d, repo + " run's jobs", client.RunJobs(repo, runID, gitea::kMaxPage),
              Format("run ID %d", runID));
    }
  }
  // The log routes, for the newest job a runner took, as log asks them.
  gitea::RunSource source(client);
  gitea::RunNumberReader reader(source);
  // FromTasks builds the newest run from the tasks already fetched rather than asking for them
  // again.
  auto [run, runErr] = reader.FromTasks(repo, newest.RunNumber, tasks, 30);
  const gitea::Job* job = nullptr;
  int64_t index = 0;
  // The loop does not stop at the first match, so it keeps the last job a runner took. For
  // example, TaskIDs [7, 0, 9] give index 2. A failed lookup skips the loop, leaving job null.
  for (size_t i = 0; !runErr && i < run.Jobs.size(); ++i) {
    if (run.Jobs[i].TaskID == 0) continue;
    job = &run.Jobs[i];
    index = static_cast<int64_t>(i);
  }
  if (job == nullptr) {
    const std::string why = runErr ? runErr.Message() : "the newest run has no job a runner took";
    d.Add("warn", repo + " API log route", "not asked: " + why);
    d.Add("warn", repo + " web log route", "not asked: " + why);
    return;
  }
  int64_t bytes = 0;
  // The writer only counts bytes and prints nothing. bytes is reset before the web route, so each
  // route reports its own size.
  const gitea::LogWriter count = [&bytes](std::string_view b) {
    bytes += static_cast<int64_t>(b.size());
  };
  // This follows the log command: the API route is not asked without a token or without a job ID.
  if (!client.HasToken()) {
    d.Add("warn", repo + " API log route", "not asked without a token (log asks it only with one)");
  } else if (job->ID == 0) {
    d.Add("warn", repo + " API log route",
          "not asked: it is keyed by job ID, which the server does not list for this caller");
  } else {
    const gitea::LogOutcome api = client.LogAPI(repo, job->ID, job->TaskID, count);
    logRoute(d, repo + " API log route", api, bytes);
  }
  bytes = 0;
  // The web route is keyed by run ID and job ID when both are known and the source says so;
  // otherwise by run number and the job's index.
  const bool byID = run.ID != 0 && job->ID != 0 && source.KeysWebLogsByID();
  const gitea::LogOutcome web = byID ? client.LogWeb(repo, run.ID, job->ID, job->TaskID, count)
                                     : client.LogWeb(repo, run.Number, index, job->TaskID, count);
  logRoute(d, repo + " web log route", web, bytes);
}

// Runs argv with standard input the null device, standard output and error
// into one pipe, for at most `limit`; its exit status (-1 when it could not
// start or was stopped) and what it wrote.
int runCaptured(const std::vector<std::string>& argv, std::chrono::seconds limit,
                std::string* out) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the child except for the dup2 copies on descriptors 1 and 2,
  // which do not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH. Its result is an error number, which is why it goes to strerror.
  const int started = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (started != 0) {
    ::close(fds[0]);
    *out = Format("cannot start %s: %s", argv[0], std::strerror(started));
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The time left is recomputed on each round. When none is left, poll is skipped, ready is 0,
    // and the child is killed.
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(pid, SIGKILL);
      *out += Format("\nno answer within %v", base::Seconds(limit.count()));
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keeping stops once 65536 bytes are held, but reading goes on so the child never blocks on a
    // full pipe. The last chunk kept can take the total up to 4095 bytes past the cap.
    if (out->size() < 65536) out->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // This waits even after SIGKILL, so no zombie is left. A killed child did not exit normally,
  // which gives -1.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last line of what a program wrote, trimmed.
std::string lastLine(std::string_view text) {
  // Trimming first means a trailing newline does not make the last line empty: "a\nb\n" gives "b".
  text = base::TrimSpace(text);
  const size_t nl = text.find_last_of('\n');
  return std::string(base::TrimSpace(nl == std::string_view::npos ? text : text.substr(nl + 1)));
}

void checkStore(Doctor& d, const config& cfg) {
  // Needed when no HTTP log route answered: log then has only the store.
  const std::string level = d.LogRouteAnswered ? "warn" : "FAIL";
  // A host that fails the check is reported without starting ssh at all.
  if (base::Failure bad = checkSSHHost(cfg.LogSSHHost)) {
    d.Add(level, "log store", Format("%v; fix: set it to the ssh name of the server machine", bad));
    return;
  }
  std::string said;
  // The remote test exits 0 for a directory and 1 for anything else. Every other status, including
  // -1 for a timeout or failed start, goes to the failure branch.
  const int status = runCaptured(sshCommand(cfg.LogSSHHost, "test -d " + shellQuote(cfg.LogDir)),
                                 std::chrono::seconds(2 * kSSHConnectSeconds), &said);
  const std::string ssh = "ssh " + cfg.LogSSHHost;
  if (status == 0) {
    d.Add("ok", "log store",
          Format("%s answers without a prompt, and %s is a directory there", ssh, cfg.LogDir));
  } else if (status == 1) {
    d.Add(level, "log store",
          Format("%s answers, but %s is no directory there; fix: set \"log_dir\" to the "
                 "server's Actions log storage (its [storage.actions_log] or data/actions_log)",
                 ssh, cfg.LogDir));
  } else {
    d.Add(level, "log store",
          Format("%s fails: %s; fix: make 'ssh -o BatchMode=yes %s true' work without a prompt "
                 "(a key in the agent, the host key known), or set \"log_ssh_host\"",
                 ssh, said.empty() ? Format("exit status %d", status) : lastLine(said),
                 cfg.LogSSHHost));
  }
}

}  // namespace

int cmdDoctor(std::span<const std::string> args) {
  OptionSet options = doctorOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  // Without a repository name, the configured heavy repositories are checked instead.
  if (words.size() > 1) die("doctor takes at most one repo name");
  Doctor d;
  const ConfigReport report = inspectConfig();
  checkConfig(d, report);
  const config& cfg = report.Config;
  // The defaults name another site's server, log host and repositories:
  // nothing of them is asked.
  if (report.State != ConfigReport::File::kRead || !report.Error.empty()) {
    d.Add("FAIL", "server",
          "not checked: the configuration does not apply, and the defaults name another site's "
          "server and log store");
    // This returns 1 before any request, so the defaults' server is never contacted.
    writeOut(options.BoolValue("json") ? doctorDocument(d.Checks) : doctorLines(d.Checks));
    return 1;
  }
  const gitea::Client client =
      gitea::Client::New(cfg.URL, cfg.Owner, cfg.Token, base::Seconds(60), logStall());
  const std::optional<gitea::ServerVersion> sv = checkServer(d, client);
  // Each failing path in checkServer adds exactly one check, so the last check is that server
  // check. Its being "ok" is the 401 case, where the server answered without a version.
  const bool reached = sv.has_value() || (!d.Checks.empty() && d.Checks.back().Level == "ok");
  if (reached) {
    checkToken(d, client, report);
    std::vector<std::string> repos = words;
    if (repos.empty()) {
      // Each heavy repository once, whatever its case: Gitea's names ignore it.
      std::set<std::string> seen;
      // Names are folded to ASCII lower case only to detect duplicates; the first spelling seen is
      // kept. For example, "App" then "app" checks "App" once. Empty names are skipped.
      for (const std::string& r : cfg.HeavyRepos) {
        std::string folded = r;
        for (char& ch : folded) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (!r.empty() && seen.insert(folded).second) repos.push_back(r);
      }
    }
    if (repos.empty()) {
      d.Add("warn", "routes", "no repository to check; fix: run 'runhound doctor REPO'");
    }
    for (const std::string& repo : repos) checkRoutes(d, client, sv ? &*sv : nullptr, repo);
  }
  // The log store is checked even when the server could not be reached, since log can still fall
  // back to it.
  checkStore(d, cfg);
  bool failed = false;
  // Only a FAIL makes the exit status 1; warnings alone give 0.
  for (const DoctorCheck& c : d.Checks) failed = failed || c.Level == "FAIL";
  writeOut(options.BoolValue("json") ? doctorDocument(d.Checks) : doctorLines(d.Checks));
  return failed ? 1 : 0;
}

}  // namespace runhound
