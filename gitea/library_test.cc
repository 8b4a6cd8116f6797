// Loading shared libraries at run time: the handle or the loader's message,
// and the environment left as it was.
#include "gitea/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "gitea/client_test.h"

namespace gitea {
namespace {

using client_test::EnvGuard;
using ::testing::HasSubstr;

// Copies each NAME=value entry of environ in order, so comparing two copies catches a variable
// added, removed, changed or moved.
std::vector<std::string> environment() {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  return vars;
}

TEST(OpenLibrary, LeavesTheEnvironmentAsItWas) {
  // Unset, "1", "0" and empty: any value already there, even one that is not the "1" OpenLibrary
  // would write, must be left untouched.
  const char* const before[] = {nullptr, "1", "0", ""};
  // One library that loads and one that fails, so the environment must come back on both paths.
  const std::string libraries[] = {"libcurl.so.4", "libno-such-library-here.so.7"};
  for (const char* value : before) {
    for (const std::string& name : libraries) {
      SCOPED_TRACE((value == nullptr ? std::string("unset") : Format("%q", value)) + ", " + name);
      EnvGuard env;
      env.Set("GNUTLS_NO_IMPLICIT_INIT", value);
      const std::vector<std::string> want = environment();
      auto [handle, err] = OpenLibrary(name);
      EXPECT_EQ(bool(err), name.starts_with("libno-such"));
      EXPECT_EQ(environment(), want);
      const char* after = getenv("GNUTLS_NO_IMPLICIT_INIT");
      // Compared as optionals so that unset and empty stay apart.
      EXPECT_EQ(after == nullptr ? std::nullopt : std::optional<std::string>(after),
                value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
  }
}

TEST(OpenLibrary, GivesHandlesAndSymbolsOrTheLoadersMessage) {
  auto [handle, err] = OpenLibrary("libno-such-library-here.so.7");
  ASSERT_TRUE(err);
  EXPECT_EQ(handle, nullptr);
  // The loader's message names the missing file.
  EXPECT_THAT(err.Message(), HasSubstr("libno-such-library-here.so.7"));

  auto [curl, curlErr] = OpenLibrary("libcurl.so.4");
  ASSERT_FALSE(curlErr) << curlErr.Message();
  auto [init, initErr] = LibrarySymbol(curl, "curl_easy_init");
  EXPECT_FALSE(initErr) << initErr.Message();
  EXPECT_NE(init, nullptr);
  // A missing symbol fails with its name, not a null address alone.
  auto [none, noneErr] = LibrarySymbol(curl, "curl_no_such_function");
  ASSERT_TRUE(noneErr);
  EXPECT_EQ(none, nullptr);
  EXPECT_THAT(noneErr.Message(), HasSubstr("curl_no_such_function"));
}

}  // namespace
}  // namespace gitea
