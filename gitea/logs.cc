// Client::LogAPI, LogAPIJob and LogWeb: job logs streamed over HTTP, with the
// file names their answers give, and the log store's file names.
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "gitea/client.h"
#include "base/format.h"
#include "base/text.h"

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
// the API route is keyed by job ID and the web route by the index among all
// jobs of the run, and neither always matches the task the caller chose.
Failure checkLogFile(const Response& response, int64_t taskID) {
  const std::string name = DispositionFileName(response.Header("Content-Disposition"));
  const int64_t got = LogFileTaskID(name);
  if (got < 0 || got == taskID) return {};
  return Failf("the answer is the log of task %d (file %q), not of task %d", got, name, taskID);
}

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

LogOutcome Client::streamLog(std::string_view path, int64_t taskID, LogRoute route,
                             const LogWriter& out) const {
  LogOutcome outcome;
  const auto write = [&out, &outcome](std::string_view bytes) {
    out(bytes);
    outcome.Written += static_cast<int64_t>(bytes.size());
  };
  // The checks that let the next source be tried must come before the
  // first byte goes out: the file name is in the head, and whether a web
  // answer is a page shows at its first byte that is not white space.
  // Only the leading white space is held back (a real log rarely has more
  // than a few blank lines before its first text).
  bool deciding = route == LogRoute::kWeb;
  std::string blanks;
  BodySink sink;
  sink.Head = [taskID](const Response& head) { return checkLogFile(head, taskID); };
  sink.Body = [&](std::string_view bytes) -> Failure {
    if (deciding) {
      const size_t first = bytes.find_first_not_of(kASCIISpace);
      blanks.append(bytes.substr(0, first));
      if (first == std::string_view::npos) return {};
      // A private repository answers the anonymous web route with its
      // login page.
      if (bytes[first] == '<') {
        return Failure::New("got HTML instead of a log (login page? private repo needs a token)");
      }
      deciding = false;
      write(blanks);
      blanks = std::string();
      bytes.remove_prefix(first);
    }
    write(bytes);
    return {};
  };
  outcome.Err = request(path, 0, &sink).Err;
  // An answer of white space alone (or of nothing) is a log as it came.
  if (!outcome.Err && !blanks.empty()) write(blanks);
  return outcome;
}

LogOutcome Client::LogAPI(std::string_view repo, int64_t taskID, const LogWriter& out) const {
  return streamLog(Format("/api/v1/repos/%s/%s/actions/jobs/%d/logs", PathEscape(owner_),
                          PathEscape(repo), taskID),
                   taskID, LogRoute::kAPI, out);
}

LogOutcome Client::LogWeb(std::string_view repo, int64_t run, int64_t job, int64_t taskID,
                          const LogWriter& out) const {
  return streamLog(Format("/%s/%s/actions/runs/%d/jobs/%d/logs", PathEscape(owner_),
                          PathEscape(repo), run, job),
                   taskID, LogRoute::kWeb, out);
}

LogOutcome Client::LogAPIJob(std::string_view repo, int64_t jobID, int64_t taskID,
                             const LogWriter& out) const {
  // The server names the file <workflow>-<job>-<task ID>.log after the
  // job's latest task: an earlier attempt's task asks in vain, and the
  // file-name check of streamLog fails it before any byte is written.
  return streamLog(Format("/api/v1/repos/%s/%s/actions/jobs/%d/logs", PathEscape(owner_),
                          PathEscape(repo), jobID),
                   taskID, LogRoute::kAPI, out);
}

}  // namespace gitea
