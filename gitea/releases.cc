// Client::Releases and Client::ReleaseByTag: a repository's releases in the
// server's order, and one by its tag.
#include "base/format.h"
#include "base/text.h"
#include "gitea/client.h"

using base::EqualFold;
using base::Failf;
using base::Failure;
using base::Format;
using base::Response;
using base::Result;

namespace gitea {

std::string Client::releasesPath(std::string_view repo, int64_t limit) const {
  // The server applies a limit only to a page.
  return limit > 0 ? Format("/api/v1/repos/%s/%s/releases?limit=%d&page=1", PathEscape(owner_),
                            PathEscape(repo), limit)
                   : Format("/api/v1/repos/%s/%s/releases?limit=%d", PathEscape(owner_),
                            PathEscape(repo), limit);
}

std::string Client::releaseByTagPath(std::string_view repo, std::string_view tag) const {
  return Format("/api/v1/repos/%s/%s/releases/tags/%s", PathEscape(owner_), PathEscape(repo),
                PathEscape(tag));
}

Result<std::vector<Release>> Client::Releases(std::string_view repo, int64_t limit) const {
  Refusable<std::vector<Release>> list =
      requestJSON(releasesPath(repo, limit), "release list", &DecodeReleases);
  return {std::move(list.Value), list.Err};
}

Result<std::optional<Release>> Client::ReleaseByTag(std::string_view repo,
                                                    std::string_view tag) const {
  // 404 is this route's answer for a tag without a release, not a failure.
  Refusable<Response> r = request(releaseByTagPath(repo, tag), kHeldAnswerLimit);
  if (r.Err) {
    if (r.Refused && r.Status == 404) return {std::nullopt, {}};
    return {{}, r.Err};
  }
  if (r.Value.Truncated) return {{}, Failf("release larger than %d bytes", kHeldAnswerLimit)};
  Release release;
  if (Failure decodeErr = DecodeRelease(r.Value.Body, &release)) return {{}, decodeErr};
  if (release.TagName == tag) return {std::move(release), {}};
  // Gitea finds the release by its tag in lower case: one whose tag
  // differs only so is not the release of this tag, and no other is.
  if (EqualFold(release.TagName, tag)) return {std::nullopt, {}};
  return {{}, Failf("the release-by-tag route answered tag %q for %q", release.TagName, tag)};
}

}  // namespace gitea
