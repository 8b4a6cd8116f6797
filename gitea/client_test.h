// Helpers shared by the client's tests: the forge fixture, environment
// changes that are undone, and task lists by ID.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "gitea/client.h"
#include "testing/env_guard.h"
#include "testing/fake_forge.h"
#include "testing/tasks.h"

namespace gitea {

// The client's one request path, for the tests of the transport under it.
struct ClientTestAccess {
  static base::Result<base::Response> Get(const Client& c, std::string_view path, size_t limit) {
    Refusable<base::Response> r = c.request(path, limit);
    return {std::move(r.Value), r.Err};
  }
  static base::Result<base::Response> Stream(const Client& c, std::string_view path,
                                             const base::BodySink& sink) {
    Refusable<base::Response> r = c.request(path, 0, &sink);
    return {std::move(r.Value), r.Err};
  }
  // The requests of `paths` sent together, each bounded by kHeldAnswerLimit, and
  // their answers taken last to first.
  static std::vector<base::Result<base::Response>> Together(const Client& c,
                                                            const std::vector<std::string>& paths) {
    std::vector<Client::Started> started;
    for (const std::string& path : paths) started.push_back(c.start(path, kHeldAnswerLimit));
    std::vector<base::Result<base::Response>> out(paths.size());
    for (size_t i = paths.size(); i-- > 0;) {
      Refusable<base::Response> r = c.finish(std::move(started[i]));
      out[i] = {std::move(r.Value), r.Err};
    }
    return out;
  }
};

}  // namespace gitea

namespace gitea::client_test {

inline constexpr std::string_view kTasks = "/api/v1/repos/o/r/actions/tasks?limit=30&page=1";

inline std::vector<Task> tasksWithIDs(std::initializer_list<int64_t> ids) {
  std::vector<Task> out;
  for (int64_t id : ids) {
    out.push_back(testing::MakeTask(id, id / 2, base::Format("job %d", id), "success"));
  }
  return out;
}

inline std::vector<int64_t> idsOf(const std::vector<Task>& tasks) {
  std::vector<int64_t> ids;
  for (const Task& t : tasks) ids.push_back(t.ID);
  return ids;
}

struct ClientTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(forge.Running());
    // A proxy from the environment would take loopback requests elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env.Set(name, nullptr);
    }
  }
  Client client(std::string token = "", base::Duration timeout = base::Seconds(10)) {
    return Client::New(forge.URL(), "o", std::move(token), timeout);
  }

  testing::EnvGuard env;
  testing::FakeForge forge;
};

}  // namespace gitea::client_test
