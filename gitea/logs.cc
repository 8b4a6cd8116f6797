// Client::LogAPI and LogWeb: job logs streamed over HTTP, with the
// file names their answers give, and the log store's file names.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "gitea/client.h"
#include "gitea/log_ranges.h"

using base::BodySink;
using base::EqualFold;
using base::Failf;
using base::Failure;
using base::Format;
using base::Response;
using base::TrimSpace;
using base::kASCIISpace;

namespace gitea {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads one parameter value at the start of s, a quoted string (backslash
// escapes one character) or a token up to the next ";". Removes it from s.
std::string takeValue(std::string_view& s) {
  std::string value;
  if (!s.empty() && s.front() == '"') {
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; i++) {
      if (s[i] == '\\' && i + 1 < s.size()) i++;
      value += s[i];
    }
    s.remove_prefix(i < s.size() ? i + 1 : i);
    const size_t semi = s.find(';');
    s.remove_prefix(semi == std::string_view::npos ? s.size() : semi);
    return value;
  }
  const size_t semi = s.find(';');
  value = std::string(TrimSpace(s.substr(0, semi)));
  s.remove_prefix(semi == std::string_view::npos ? s.size() : semi);
  return value;
}

// The file name of an ext-value (RFC 8187): charset'language'escaped text.
// Only UTF-8 (and its ASCII subset) is understood.
std::string extValue(std::string_view v) {
  const size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return {};
  const size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return {};
  const std::string_view charset = v.substr(0, q1);
  if (!EqualFold(charset, "utf-8") && !EqualFold(charset, "us-ascii")) return {};
  return percentDecode(v.substr(q2 + 1));
}

// A log answer that names its file after another task is another job's log:
// the web route up to Gitea 1.25 is keyed by the index among all jobs of
// the run, and a job's latest task may be newer than the one the caller
// chose. A taskID of 0 takes any: the route was keyed by the job itself.
Failure checkLogFile(const Response& response, int64_t taskID, int64_t* named) {
  const std::string name = DispositionFileName(response.Header("Content-Disposition"));
  const int64_t got = LogFileTaskID(name);
  if (got > 0) *named = got;
  if (got < 0 || taskID == 0 || got == taskID) return {};
  return Failf("the answer is the log of task %d (file %q), not of task %d", got, name, taskID);
}

constexpr std::string_view kHTML =
    "got HTML instead of a log (login page? private repo needs a token)";

// Whether a Content-Type names an HTML page: Gitea serves logs as
// text/plain, and its pages (the login form among them) as text/html.
bool isHTML(std::string_view contentType) {
  const std::string_view media = TrimSpace(contentType.substr(0, contentType.find(';')));
  constexpr std::string_view kType = "text/html";
  if (media.size() != kType.size()) return false;
  for (size_t i = 0; i < media.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(media[i])) != kType[i]) return false;
  }
  return true;
}

// The UTF-8 byte-order mark, which may open a page as written by an editor.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The most leading white space a web answer holds back while it tells
// whether it is a page: a page's template leaves a few blank lines before
// its first tag, a log that opens with more is written as it comes.
constexpr size_t kHeldBack = 64 * 1024;

}  // namespace

std::string DispositionFileName(std::string_view header) {
  std::string plain, extended;
  // The disposition type comes first; parameters follow, each after a ";".
  size_t semi = header.find(';');
  std::string_view rest = semi == std::string_view::npos ? "" : header.substr(semi + 1);
  while (!rest.empty()) {
    const size_t eq = rest.find('=');
    semi = rest.find(';');
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
      continue;
    }
    const std::string_view name = TrimSpace(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kASCIISpace)));
    std::string value = takeValue(rest);
    if (!rest.empty()) rest.remove_prefix(1);  // the ";"
    if (EqualFold(name, "filename*")) {
      extended = extValue(value);
    } else if (EqualFold(name, "filename")) {
      plain = std::move(value);
    }
  }
  return extended.empty() ? plain : extended;
}

int64_t LogFileTaskID(std::string_view fileName) {
  constexpr std::string_view kSuffix = ".log";
  if (!fileName.ends_with(kSuffix)) return -1;
  const std::string_view stem = fileName.substr(0, fileName.size() - kSuffix.size());
  const size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return -1;
  const std::string_view digits = stem.substr(dash + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  return id;
}

std::string ZstPath(std::string_view dir, std::string_view owner, std::string_view repo,
                    int64_t taskID) {
  return Format("%s/%s/%s/%02x/%d.log.zst", dir, owner, repo, taskID % 256, taskID);
}

namespace {

bool equalASCIIFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

RepoNames SpelledAsServer(std::string_view runPage, std::string_view owner, std::string_view repo) {
  RepoNames given{std::string(owner), std::string(repo)};
  const size_t runs = runPage.rfind("/actions/runs/");
  if (runs == std::string_view::npos) return given;
  const std::string_view before = runPage.substr(0, runs);
  const size_t slash = before.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return given;
  const size_t ownerSlash = before.rfind('/', slash - 1);
  if (ownerSlash == std::string_view::npos) return given;
  RepoNames server{percentDecode(before.substr(ownerSlash + 1, slash - ownerSlash - 1)),
                   percentDecode(before.substr(slash + 1))};
  // Only a difference of case is taken: a page of another repository
  // leaves the names as given.
  if (!equalASCIIFold(server.Owner, owner) || !equalASCIIFold(server.Repo, repo)) return given;
  return server;
}

LogOutcome Client::streamLog(std::string_view path, int64_t taskID, LogRoute route,
                             const LogWriter& out, const LogPart& part) const {
  LogOutcome outcome;
  // Of a 200 to a range asked, the bytes before it were had already.
  int64_t skip = 0;
  const auto write = [&out, &outcome, &skip](std::string_view bytes) {
    if (skip > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(skip, std::ssize(bytes)));
      bytes.remove_prefix(n);
      skip -= static_cast<int64_t>(n);
      if (bytes.empty()) return;
    }
    out(bytes);
    outcome.Written += static_cast<int64_t>(bytes.size());
  };
  // The checks that let the next source be tried must come before the
  // first byte goes out: the file name and the type are in the head, and
  // whether a web answer is a page shows at its first byte that is neither
  // white space nor a byte-order mark. Up to kHeldBack bytes of those are
  // held back to tell; only an answer from the log's start can be a page.
  bool deciding = route == LogRoute::kWeb;
  std::string held;
  int64_t bodyBytes = 0;
  BodySink sink;
  sink.Head = [&](const Response& head) -> Failure {
    if (isHTML(head.Header("Content-Type"))) return Failure::New(std::string(kHTML));
    if (Failure err = checkLogFile(head, taskID, &outcome.TaskID)) return err;
    outcome.Status = head.Status;
    if (head.Status == 206) {
      const std::string_view range = head.Header("Content-Range");
      const std::optional<ContentRange> got = ParseContentRange(range);
      if (!got || got->First < 0) return Failf("unreadable Content-Range %q", range);
      if (part.From >= 0 && got->First != part.From) {
        return Failf("the server answered bytes from %d, not from %d", got->First, part.From);
      }
      outcome.Start = got->First;
      outcome.Size = got->Size;
      deciding = deciding && got->First == 0;
    } else if (!part.Range.empty()) {
      skip = std::max<int64_t>(part.From, 0);
    }
    return {};
  };
  sink.Body = [&](std::string_view bytes) -> Failure {
    bodyBytes += static_cast<int64_t>(bytes.size());
    if (!deciding) {
      write(bytes);
      return {};
    }
    const size_t before = held.size();
    held.append(bytes);
    // The mark counts only at the very start, and only whole.
    size_t from = before;
    if (from < kBOM.size()) {
      if (held.size() < kBOM.size() && kBOM.starts_with(held)) return {};
      from = held.starts_with(kBOM) ? kBOM.size() : 0;
    }
    const size_t first = held.find_first_not_of(kASCIISpace, from);
    if (first != std::string::npos && held[first] == '<') {
      // A private repository answers the anonymous web route with its
      // login page, whose name tells of no task.
      outcome.TaskID = 0;
      return Failure::New(std::string(kHTML));
    }
    if (first == std::string::npos && held.size() <= kHeldBack) return {};
    deciding = false;
    write(held);
    held = std::string();
    return {};
  };
  Refusable<Response> got = request(path, 0, &sink, part.Range);
  outcome.Err = got.Err;
  outcome.Refusal = got.Status;
  if (got.Status == 416) {
    // Past the end: Go's ServeContent tells the size in "bytes */<size>".
    const std::optional<ContentRange> past = ParseContentRange(got.Value.Header("Content-Range"));
    outcome.Status = 416;
    if (past) outcome.Size = past->Size;
    return outcome;
  }
  if (outcome.Err) return outcome;
  // An answer of white space alone (or of nothing) is a log as it came.
  if (!held.empty()) write(held);
  if (outcome.Status == 200) outcome.Size = bodyBytes;
  if (skip > 0) {
    outcome.Err = Failf("the log is %d bytes, fewer than the %d read before", bodyBytes, part.From);
  }
  return outcome;
}

LogOutcome Client::LogWeb(std::string_view repo, int64_t run, int64_t job, int64_t taskID,
                          const LogWriter& out) const {
  return ReadLog(WebLogTarget(repo, run, job, taskID), 0, out);
}

LogOutcome Client::LogAPI(std::string_view repo, int64_t jobID, int64_t taskID,
                          const LogWriter& out) const {
  return ReadLog(APIJobLogTarget(repo, jobID, taskID), 0, out);
}

LogTarget Client::APIJobLogTarget(std::string_view repo, int64_t jobID, int64_t taskID) const {
  // The server names the file <workflow>-<job>-<task ID>.log after the
  // job's latest task: an earlier attempt's task asks in vain, and the
  // file-name check of streamLog fails it before any byte is written.
  return {Format("/api/v1/repos/%s/%s/actions/jobs/%d/logs", PathEscape(owner_), PathEscape(repo),
                 jobID),
          false, taskID};
}

LogTarget Client::WebLogTarget(std::string_view repo, int64_t run, int64_t job,
                               int64_t taskID) const {
  return {
      Format("/%s/%s/actions/runs/%d/jobs/%d/logs", PathEscape(owner_), PathEscape(repo), run, job),
      true, taskID};
}

}  // namespace gitea
