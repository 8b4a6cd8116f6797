// Helpers shared by the client's tests: the forge fixture, environment
// changes that are undone, and task lists by ID.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/client.h"
#include "gitea/format.h"
#include "testing/fake_forge.h"

namespace gitea::client_test {

inline constexpr std::string_view kTasks = "/api/v1/repos/o/r/actions/tasks?limit=30";

// Sets or clears environment variables and puts them back afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::vector<Task> tasksWithIDs(std::initializer_list<int64_t> ids) {
  std::vector<Task> out;
  for (int64_t id : ids) {
    Task t;
    t.ID = id;
    t.RunNumber = id / 2;
    t.Name = Format("job %d", id);
    t.Status = "success";
    out.push_back(t);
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
  Client client(std::string token = "", Duration timeout = Seconds(10)) {
    return Client::New(forge.URL(), "o", std::move(token), timeout);
  }

  EnvGuard env;
  forge::FakeForge forge;
};

}  // namespace gitea::client_test
