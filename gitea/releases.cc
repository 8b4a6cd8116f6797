// Client::Releases: a repository's releases in the server's order.
#include "gitea/client.h"
#include "base/format.h"

namespace gitea {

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

}  // namespace gitea
