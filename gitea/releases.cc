// Client::Releases and Client::ReleaseByTag: a repository's releases in the
// server's order, and one by its tag.
#include "gitea/client.h"
#include "base/format.h"
#include "base/origin.h"
#include "base/text.h"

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

Result<std::optional<Release>> Client::ReleaseByTag(std::string_view repo,
                                                    std::string_view tag) const {
  const std::string path = Format("/api/v1/repos/%s/%s/releases/tags/%s", PathEscape(Owner),
                                  PathEscape(repo), PathEscape(tag));
  if (HasControl(Token)) {
    return {{}, Failure::New("token in the configuration contains a control character")};
  }
  if (HasControl(BaseURL)) {
    return {{},
            Failf("url %q in the configuration contains a control character", RedactURL(BaseURL))};
  }
  // 404 is this route's answer for a tag without a release, not a failure;
  // its body is read so that the connection stays open.
  auto [resp, err] = HTTPClient->Get(BaseURL + path, Token,
                                     BodyLimits{kLogLimit, kRefusalExcerpt, kRefusalExcerpt});
  if (err) return {{}, err};
  if (resp.Status == 404) return {std::nullopt, {}};
  if (resp.Status >= 300) {
    return {{}, Failf("gitea answered %s: %s", resp.StatusLine, TrimSpace(resp.Body))};
  }
  if (resp.Truncated) return {{}, Failf("release larger than %d bytes", kLogLimit)};
  Release release;
  if (Failure decodeErr = DecodeRelease(resp.Body, &release)) return {{}, decodeErr};
  return {std::move(release), {}};
}

}  // namespace gitea
