// The release command: one release of a repository with its assets.
#include "cmd_release.h"

#include <string>

#include "base/text.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

std::string releaseText(const gitea::Release& release) {
  using gitea::Visible;
  std::string text = gitea::Format("%s (%s, published %s)\n", Visible(release.TagName),
                                   Visible(release.Name), release.PublishedAt.LocalMinute());
  for (const gitea::ReleaseAsset& asset : release.Assets) {
    text += gitea::Format("  %-28s %8.1f KiB  %s\n", Visible(asset.Name),
                          static_cast<double>(asset.Size) / 1024.0, Visible(asset.DownloadURL));
  }
  return text;
}

void cmdRelease(const gitea::Client& client, Args args) {
  // No option set: a word beginning with "-" is a repository or tag like any
  // other, and words after the tag are ignored.
  if (args.empty()) die("release needs: runhound release <repo> [<tag>]");
  const std::string& repo = args[0];

  auto [releases, err] = client.Releases(repo, 30);
  if (err) die("%v", err);
  if (releases.empty()) {
    writeOut("no releases\n");
    return;
  }

  if (args.size() == 1) {
    writeOut(releaseText(releases.front()));
    return;
  }
  const std::string& tag = args[1];
  for (const gitea::Release& r : releases) {
    if (r.TagName == tag) {
      writeOut(releaseText(r));
      return;
    }
  }
  // The list holds only the newest releases; an older one is asked for by
  // its tag, and only the server's 404 means there is none.
  auto [byTag, tagErr] = client.ReleaseByTag(repo, tag);
  if (tagErr) die("%v", tagErr);
  if (!byTag) die("no release with tag %q", tag);
  writeOut(releaseText(*byTag));
}

}  // namespace runhound
