// Client: requests to the forge, refusals as failures, and the listings.
#include "gitea/client.h"

#include <strings.h>

#include <algorithm>

#include "gitea/format.h"
#include "gitea/http.h"

namespace gitea {
namespace {

// Bytes of a refusal's body quoted in its failure.
constexpr size_t kRefusalExcerpt = 2048;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

Client Client::New(std::string_view url, std::string owner, std::string token, Duration timeout) {
  while (url.ends_with('/')) url.remove_suffix(1);
  Client c;
  c.BaseURL = std::string(url);
  c.Owner = std::move(owner);
  c.Token = std::move(token);
  c.HTTPClient = std::make_shared<::gitea::HTTPClient>(timeout);
  return c;
}

Result<Response> Client::get(std::string_view path, size_t limit) const {
  auto [resp, err] =
      HTTPClient->Get(BaseURL + std::string(path), Token, BodyLimits{limit, kRefusalExcerpt});
  if (err) return {{}, err};
  if (resp.Status == 404) {
    return {{}, Failure::New("not found (private repo without token in the config?)")};
  }
  if (resp.Status < 300) return {std::move(resp), {}};
  return {{}, Failf("gitea answered %s: %s", resp.StatusLine, trimSpace(resp.Body))};
}

Result<std::vector<Task>> Client::Tasks(std::string_view repo, int64_t limit) const {
  auto [resp, err] = get(Format("/api/v1/repos/%s/%s/actions/tasks?limit=%d", PathEscape(Owner),
                                PathEscape(repo), limit),
                         kLogLimit);
  if (err) return {{}, err};
  // A listing is read with the same bound as a log so a runaway answer
  // cannot take all memory; what is cut off would not decode anyway.
  if (resp.Truncated) return {{}, Failf("task list larger than %d bytes", kLogLimit)};
  TaskList list;
  if (Failure decodeErr = DecodeTaskList(resp.Body, &list)) {
    return {std::move(list.WorkflowRuns), decodeErr};
  }
  std::vector<Task>& tasks = list.WorkflowRuns;
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.ID > b.ID; });
  if (limit > 0 && tasks.size() > static_cast<size_t>(limit)) {
    tasks.resize(static_cast<size_t>(limit));
  }
  return {std::move(tasks), {}};
}

Result<std::vector<Release>> Client::Releases(std::string_view repo, int64_t limit) const {
  auto [resp, err] = get(
      Format("/api/v1/repos/%s/%s/releases?limit=%d", PathEscape(Owner), PathEscape(repo), limit),
      kLogLimit);
  if (err) return {{}, err};
  if (resp.Truncated) return {{}, Failf("release list larger than %d bytes", kLogLimit)};
  std::vector<Release> releases;
  Failure decodeErr = DecodeReleases(resp.Body, &releases);
  return {std::move(releases), decodeErr};
}

std::string PathEscape(std::string_view segment) {
  constexpr std::string_view kPass = "-_.~$&+:=@";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (alnum || kPass.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace gitea
