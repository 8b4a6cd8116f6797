/*
 * Tests the configuration code declared in config.h: lexical path cleaning, choosing the
 * configuration directory from environment values, the text written on first use, laying a file's
 * JSON over the defaults, and the size limit on a file that loadConfig reads. Most tests are
 * tables of cases, and SCOPED_TRACE names the case that failed. The size test points
 * RUNHOUND_CONFIG at a temporary file, because loadConfig reads the process environment.
 * Afterwards it restores the variable's earlier value, or unsets it if it had none.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config.h"

namespace runhound {
namespace {

TEST(Config, CleanPath) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  // With "../a/../../b", the leading ".." is kept because a relative path cannot climb past its
  // start, "a" cancels one "..", and the result is "../../b". With "/../x", a ".." at the root is
  // dropped.
  const Case cases[] = {
      {"./runhound/config.json", "runhound/config.json"},
      {"/home/u/.config//runhound/config.json", "/home/u/.config/runhound/config.json"},
      {"/a/b/../c/./d", "/a/c/d"},
      {"/../x", "/x"},
      {"../a/../../b", "../../b"},
      {"home/.config/runhound/config.json", "home/.config/runhound/config.json"},
      {"", "."},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(cleanPath(c.In), c.Want);
  }
}

// No value that names a relative directory is used: it would be resolved
// against wherever the command runs, such as an untrusted checkout.
TEST(Config, UserConfigDirUsesOnlyAbsoluteDirectories) {
  struct Case {
    std::string_view Name;
    std::string_view Xdg;
    std::string_view Home;
    std::string Passwd;  // the password database's home directory
    std::string_view Want;
  };
  const Case cases[] = {
      {"xdg", "/x/cfg", "/home/u", "/home/p", "/x/cfg"},
      {"home", "", "/home/u", "/home/p", "/home/u/.config"},
      {"relative xdg", "cfg", "/home/u", "/home/p", "/home/u/.config"},
      {"dot xdg", ".", "/home/u", "/home/p", "/home/u/.config"},
      {"home unset", "", "", "/home/p", "/home/p/.config"},
      {"relative home", "", "home/u", "/home/p", "/home/p/.config"},
      {"relative both", "cfg", ".", "/home/p", "/home/p/.config"},
      {"no home at all", "", "", "", ""},
      {"relative passwd home", "cfg", "", "home/p", ""},
      {"xdg without any home", "/x/cfg", "", "", "/x/cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int asked = 0;
    // The lambda counts its calls, so the test can check when the password database is consulted
    // and not only what comes back.
    const std::string got = userConfigDir(c.Xdg, c.Home, [&] {
      ++asked;
      return c.Passwd;
    });
    EXPECT_EQ(got, c.Want);
    // The password database is asked only when HOME does not do.
    EXPECT_EQ(asked, c.Xdg.starts_with('/') || c.Home.starts_with('/') ? 0 : 1);
  }
}

TEST(Config, DefaultsAreWrittenAsIndentedJson) {
  config c = defaultConfig();
  c.HeavyRepos = {"a", "b"};
  c.Token = "<t&k>\xe2\x80\xa8\"\\";
  EXPECT_EQ(encodeConfig(c),
            "{\n"
            "  \"url\": \"http://localhost:3000\",\n"
            "  \"owner\": \"hound\",\n"
            "  \"token\": \"\\u003ct\\u0026k\\u003e\\u2028\\\"\\\\\",\n"
            "  \"log_ssh_host\": \"gitea\",\n"
            "  \"log_dir\": \"/srv/storage1/gitea/actions_log\",\n"
            "  \"heavy_repos\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ]\n"
            "}\n");
  c.HeavyRepos.clear();
  // An empty list stays on its key's line as "[]" instead of opening over several lines.
  EXPECT_NE(encodeConfig(c).find("\"heavy_repos\": []\n}"), std::string::npos);
}

TEST(Config, FileLaidOverDefaults) {
  const config d = defaultConfig();
  // The cases below index the default list up to its seventh entry.
  ASSERT_EQ(d.HeavyRepos.size(), 7u);
  struct Case {
    std::string Name;
    std::string Text;
    std::string Token;
    std::string URL;
    std::vector<std::string> Heavy;
  };
  // For ["x",null,7]: "x" replaces the first entry, null keeps the second default, and 7, being of
  // the wrong type, keeps the third. The list then ends at three entries because the file's array
  // has three.
  const std::vector<std::string> heavyNulls{"x", d.HeavyRepos[1], d.HeavyRepos[2]};
  // Eight elements: six nulls keep defaults 0 to 5, "y" replaces the seventh, and the eighth null
  // has no default behind it, so it becomes an empty string.
  std::vector<std::string> longer(d.HeavyRepos.begin(), d.HeavyRepos.end() - 1);
  longer.emplace_back("y");
  longer.emplace_back();
  const Case cases[] = {
      {"only token", R"({"token":"abc"})", "abc", d.URL, d.HeavyRepos},
      {"empty heavy list", R"({"heavy_repos":[]})", "", d.URL, {}},
      {"null heavy list", R"({"heavy_repos":null})", "", d.URL, {}},
      {"null elements keep defaults", R"({"heavy_repos":["x",null,7]})", "", d.URL, heavyNulls},
      {"beyond the defaults", R"({"heavy_repos":[null,null,null,null,null,null,"y",null]})", "",
       d.URL, longer},
      {"syntax error changes nothing", R"({"token":"abc",)", "", d.URL, d.HeavyRepos},
      {"wrong type keeps its default only", R"({"url":5,"token":"t"})", "t", d.URL, d.HeavyRepos},
      {"case-insensitive keys", R"({"URL":"http://h","Token":"T"})", "T", "http://h", d.HeavyRepos},
      {"null keeps a field", R"({"url":null})", "", d.URL, d.HeavyRepos},
      {"not an object", R"(["token"])", "", d.URL, d.HeavyRepos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    config got = defaultConfig();
    decodeConfig(c.Text, &got);
    EXPECT_EQ(got.Token, c.Token);
    EXPECT_EQ(got.URL, c.URL);
    EXPECT_EQ(got.HeavyRepos, c.Heavy);
    // No case sets log_dir, so every case must leave it at its default.
    EXPECT_EQ(got.LogDir, d.LogDir);
  }
}

// A configuration larger than any real one is ignored as a whole, like a
// file that is not JSON, and left as it is.
TEST(Config, FileOverAMebibyteIsIgnored) {
  // mkstemp rewrites the trailing XXXXXX in place, so afterwards path names the file it created.
  std::string path = (std::filesystem::temp_directory_path() / "runhound-config-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // before tells unset apart from empty; saved copies the value because a later setenv may change
  // what getenv's pointer shows.
  const char* const before = std::getenv("RUNHOUND_CONFIG");
  const std::string saved = before == nullptr ? "" : before;
  ::setenv("RUNHOUND_CONFIG", path.c_str(), 1);
  const std::string json = R"({"owner": "big"})";
  struct Case {
    size_t Size;
    std::string Owner;
  };
  // Exactly 1 << 20 = 1,048,576 bytes is still read; one byte more is ignored, so Owner stays at
  // the default "hound".
  const Case cases[] = {{json.size(), "big"}, {1 << 20, "big"}, {(1 << 20) + 1, "hound"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    // The padding is spaces after the object, so at every size the text is the same JSON.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << json << std::string(c.Size - json.size(), ' ');
    EXPECT_EQ(loadConfig().Value.Owner, c.Owner);
    // An unchanged size shows loadConfig leaves the file as it is, even when it ignores it.
    EXPECT_EQ(std::filesystem::file_size(path), c.Size);
  }
  if (before == nullptr) {
    ::unsetenv("RUNHOUND_CONFIG");
  } else {
    ::setenv("RUNHOUND_CONFIG", saved.c_str(), 1);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace runhound
