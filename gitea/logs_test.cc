// Log file names: the store's layout and the names the server gives its answers.
#include <string>

#include <gtest/gtest.h>

#include "gitea/client.h"

namespace gitea {
namespace {

TEST(ZstPath, FollowsTheStoreLayout) {
  struct Case {
    std::string Dir, Owner, Repo;
    int64_t Task;
    std::string Want;
  };
  const Case cases[] = {
      {"/srv/logs", "hound", "app", 4660, "/srv/logs/hound/app/34/4660.log.zst"},
      {"/srv/logs", "hound", "app", 5, "/srv/logs/hound/app/05/5.log.zst"},
      {"/srv/logs", "hound", "app", 255, "/srv/logs/hound/app/ff/255.log.zst"},
      {"/srv/logs", "hound", "app", 256, "/srv/logs/hound/app/00/256.log.zst"},
      {"/srv/logs", "hound", "app", 0, "/srv/logs/hound/app/00/0.log.zst"},
      // Nothing is escaped or checked.
      {"d", "o w'n", "r/$(x)", 4660, "d/o w'n/r/$(x)/34/4660.log.zst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(ZstPath(c.Dir, c.Owner, c.Repo, c.Task), c.Want);
  }
}

TEST(DispositionFileName, ReadsPlainAndExtendedNames) {
  struct Case {
    std::string Header, Want;
  };
  const Case cases[] = {
      {"", ""},
      {"attachment", ""},
      {"inline", ""},
      {"attachment; filename=ci-build-4660.log", "ci-build-4660.log"},
      {"attachment; filename=\"ci-build-4660.log\"", "ci-build-4660.log"},
      {"attachment;filename=\"a;b-1.log\"", "a;b-1.log"},
      {"attachment; filename=\"say \\\"hi\\\"-2.log\"", "say \"hi\"-2.log"},
      {"inline; filename*=UTF-8''ci%20build-4660.log", "ci build-4660.log"},
      {"inline; filename*=utf-8'en'%E2%9C%93-9.log", "\xE2\x9C\x93-9.log"},
      // The extended form wins wherever it stands.
      {"attachment; filename*=UTF-8''new-2.log; filename=\"old-1.log\"", "new-2.log"},
      {"attachment; filename=\"old-1.log\"; filename*=UTF-8''new-2.log", "new-2.log"},
      // An extended name in a charset not understood leaves the plain one.
      {"attachment; filename=\"plain-1.log\"; filename*=ISO-8859-1''x-2.log", "plain-1.log"},
      {"ATTACHMENT; FILENAME = spaced-3.log ; size=10", "spaced-3.log"},
      {"attachment; size=10; filename=late-4.log", "late-4.log"},
      {"attachment; broken; filename=x-5.log", "x-5.log"},
      {"attachment; filename=\"unterminated-6.log", "unterminated-6.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Header);
    EXPECT_EQ(DispositionFileName(c.Header), c.Want);
  }
}

TEST(LogFileTaskID, TakesTheNumberBeforeDotLog) {
  struct Case {
    std::string Name;
    int64_t Want;
  };
  const Case cases[] = {
      {"ci-build-4660.log", 4660},
      {"my-workflow-job-with-dashes-7.log", 7},
      {"-12.log", 12},
      {"ci-build-0004660.log", 4660},
      {"", -1},
      {"ci-build.log", -1},
      {"ci-build-.log", -1},
      {"ci-build-4660.txt", -1},
      {"ci-build-4660.log.zst", -1},
      {"ci-build-46x0.log", -1},
      {"ci-build--5.log", 5},
      {"ci-build-+5.log", -1},
      {"4660.log", -1},
      {"ci-99999999999999999999.log", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LogFileTaskID(c.Name), c.Want);
  }
}

}  // namespace
}  // namespace gitea
