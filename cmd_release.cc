// The release command: one release of a repository with its assets.
#include "cmd_release.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "documents.h"
#include "flags.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

std::string releaseText(const gitea::Release& release) {
  using base::Visible;
  std::string text = base::Format("%s (%s, published %s)\n", Visible(release.TagName),
                                  Visible(release.Name), release.PublishedAt.LocalMinute());
  for (const gitea::ReleaseAsset& asset : release.Assets) {
    text += base::Format("  %-28s %8.1f KiB  %s\n", Visible(asset.Name),
                         static_cast<double>(asset.Size) / 1024.0, Visible(asset.DownloadURL));
  }
  return text;
}

namespace {

// Whether `word` is the json option: one or two hyphens, the name, and
// perhaps "=" and a value.
bool isJSONWord(std::string_view word) {
  if (word.starts_with("--")) {
    word.remove_prefix(2);
  } else if (word.starts_with('-')) {
    word.remove_prefix(1);
  } else {
    return false;
  }
  return word == "json" || word.starts_with("json=");
}

}  // namespace

void cmdRelease(const gitea::Client& client, Args all) {
  // Only the json option is an option: every other word beginning with "-"
  // is a repository or tag like any other, and words after the tag are
  // ignored.
  OptionSet options = releaseOptions();
  std::vector<std::string> optionWords;
  std::vector<std::string> words;
  for (const std::string& w : all) (isJSONWord(w) ? optionWords : words).push_back(w);
  parseInterspersed(options, optionWords);
  const bool json = options.BoolValue("json");
  const Args args = words;
  if (args.empty()) die("release needs: runhound release <repo> [<tag>]");
  const std::string& repo = args[0];

  auto [releases, err] = client.Releases(repo, 30);
  if (err) die("%v", err);
  if (releases.empty()) {
    writeOut(json ? releaseDocument(nullptr) : "no releases\n");
    return;
  }

  const gitea::Release* chosen = &releases.front();
  std::optional<gitea::Release> byTag;
  if (args.size() > 1) {
    const std::string& tag = args[1];
    chosen = nullptr;
    for (const gitea::Release& r : releases) {
      if (r.TagName == tag) {
        chosen = &r;
        break;
      }
    }
    if (chosen == nullptr) {
      // The list holds only the newest releases; an older one is asked for
      // by its tag, and only the server's 404 means there is none.
      auto [found, tagErr] = client.ReleaseByTag(repo, tag);
      if (tagErr) die("%v", tagErr);
      if (!found) die("no release with tag %q", tag);
      byTag = std::move(found);
      chosen = &*byTag;
    }
  }
  writeOut(json ? releaseDocument(chosen) : releaseText(*chosen));
}

}  // namespace runhound
