// Client::Releases: a repository's releases in the server's order.
#include "base/format.h"
#include "gitea/client.h"

namespace gitea {

Result<std::vector<Release>> Client::Releases(std::string_view repo, int64_t limit) const {
  // The server applies a limit only to a page.
  const std::string path =
      limit > 0 ? Format("/api/v1/repos/%s/%s/releases?limit=%d&page=1", PathEscape(owner_),
                         PathEscape(repo), limit)
                : Format("/api/v1/repos/%s/%s/releases?limit=%d", PathEscape(owner_),
                         PathEscape(repo), limit);
  Offer<std::vector<Release>> list = requestJSON(path, "release list", &DecodeReleases);
  return {std::move(list.Value), list.Err};
}

}  // namespace gitea
