// Fuzzes the release-list decoder: any body is a value or a failure, never
// a crash; a decode that succeeds read every release and asset field.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_oracle.h"
#include "gitea/records.h"

namespace {

// Builds the expected asset from the oracle's parse of one asset object, passing each field's
// existing value along with its key.
void readAsset(const fuzz::Json& o, gitea::ReleaseAsset& a) {
  a.Name = fuzz::wantString(o, "name", a.Name);
  a.Size = fuzz::wantInt(o, "size", a.Size);
  a.DownloadURL = fuzz::wantString(o, "browser_download_url", a.DownloadURL);
}

// Builds the expected release the same way, with each element of "assets" read by readAsset into
// r.Assets.
void readRelease(const fuzz::Json& o, gitea::Release& r) {
  r.TagName = fuzz::wantString(o, "tag_name", r.TagName);
  r.Name = fuzz::wantString(o, "name", r.Name);
  r.PublishedAt = fuzz::wantTime(o, "published_at", r.PublishedAt);
  fuzz::wantList(o, "assets", r.Assets, readAsset);
}

bool sameRelease(const gitea::Release& a, const gitea::Release& b) {
  // The asset counts are compared here first, so the loop below never indexes past the end of
  // b.Assets.
  if (a.TagName != b.TagName || a.Name != b.Name || !(a.PublishedAt == b.PublishedAt) ||
      a.Assets.size() != b.Assets.size())
    return false;
  for (size_t i = 0; i < a.Assets.size(); i++) {
    const gitea::ReleaseAsset& x = a.Assets[i];
    const gitea::ReleaseAsset& y = b.Assets[i];
    if (x.Name != y.Name || x.Size != y.Size || x.DownloadURL != y.DownloadURL) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::vector<gitea::Release> releases;
  // On failure only the message is checked; whatever `releases` holds is not examined.
  const base::Failure err = gitea::DecodeReleases(body, &releases);
  if (err) {
    fuzz::check(!err.Message().empty(), "a failure carries a message");
    return 0;
  }

  // A successful decode must also be JSON to the oracle, or the dereferences of `doc` below would
  // be invalid.
  const std::optional<fuzz::Json> doc = fuzz::firstValue(body);
  fuzz::check(doc.has_value(), "a successful decode read JSON");
  std::vector<gitea::Release> want;
  // A null top level counts as an empty list: `want` stays empty, so `releases` must be empty too.
  if (!doc->is_null()) {
    fuzz::check(doc->is_array(), "a release list is read from an array");
    // The top level is the list itself: wrap it so the list rules apply.
    fuzz::Json wrapper = fuzz::Json::object();
    wrapper["releases"] = *doc;
    fuzz::wantList(wrapper, "releases", want, readRelease);
  }
  // The lengths must agree before the loop, which indexes `releases` by positions in `want`.
  fuzz::check(releases.size() == want.size(), "the list has the array's length");
  for (size_t i = 0; i < want.size(); i++)
    fuzz::check(sameRelease(releases[i], want[i]), "every release field is read as written");
  return 0;
}
