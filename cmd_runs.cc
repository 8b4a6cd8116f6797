// The runs command: a repository's newest Actions jobs as a table.
#include "cmd_runs.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "documents.h"
#include "flags.h"
#include "gitea/actions.h"
#include "gitea/listed_runs.h"
#include "gitea/round.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

std::string truncateWithEllipsis(std::string_view text, size_t width) {
  // What is cut is the text as it will be shown, controls in caret form and
  // the characters that would forge or hide a line as escapes.
  std::string shown = base::Visible(text);
  if (shown.size() <= width) return shown;
  // Cut by bytes, even inside a character, but never inside a caret form or
  // an escape; the column fill counts each stray byte as one character.
  std::string out = base::VisiblePrefix(text, width == 0 ? 0 : width - 1);
  out += "\u2026";
  return out;
}

std::string runsTable(const std::vector<gitea::Task>& tasks) {
  if (tasks.empty()) return "no Actions runs\n";
  std::string out = base::Format("%-6s %-18s %-9s %-14s %-9s %s\n", "RUN", "JOB", "STATUS",
                                 "BRANCH", "TOOK", "TITLE");
  for (const gitea::Task& t : tasks) {
    const base::Duration took = t.Duration();
    const std::string tookText =
        took > base::Duration(0) ? took.Round(base::kSecond).String() : std::string();
    out += base::Format("%-6d %-18s %-9s %-14s %-9s %s\n", t.RunNumber,
                        truncateWithEllipsis(t.Name, 18), base::Visible(t.Status),
                        truncateWithEllipsis(t.HeadBranch, 14), tookText,
                        truncateWithEllipsis(t.DisplayTitle, 46));
  }
  return out;
}

void cmdRuns(const gitea::Client& client, Args args) {
  OptionSet set = runsOptions();
  const std::vector<std::string> words = parseInterspersed(set, args);
  if (words.size() != 1) die("runs needs exactly one repo name");
  const bool json = set.BoolValue("json");
  // The document needs the server's version too, which need not wait.
  gitea::Round round(client);
  gitea::Pending<std::vector<gitea::Task>> pending = round.Tasks(words[0], set.IntValue("limit"));
  gitea::Pending<gitea::ServerVersion> version;
  if (json) version = round.Version();
  round.Send();
  auto [tasks, err] = pending.Take();
  if (err) die("%v", err);
  if (!json) {
    writeOut(runsTable(tasks));
    return;
  }
  // The runs' own fields (ID, status, conclusion, times) come from the run
  // routes where the server gives them to this caller, as wait's do.
  std::vector<gitea::Run> runs = gitea::RunsFromTasks(tasks);
  if (base::Failure routeErr = gitea::FillRunsFromRoutes(client, words[0], version.Take(), runs)) {
    die("%v", routeErr);
  }
  writeOut(runsDocument(runs));
}

}  // namespace runhound
