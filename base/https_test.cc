// HTTPClient over TLS against the loopback test forge: verification against
// the named trust store, and the authorization between schemes and ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "base/http.h"
#include "testing/env_guard.h"
#include "testing/fake_forge.h"

namespace base {
namespace {

using testing::FakeForge;
using testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Shared by every Get below; the first limit is 1 << 20, that is 1048576.
constexpr BodyLimits kLimits{1 << 20, kRefusalExcerpt, kRefusalExcerpt};

struct HTTPSTest : ::testing::Test {
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing or deleting each other's certificates.
    dir = std::filesystem::temp_directory_path() / ("runhound-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pki = testing::MakeTestPKI(dir.string());
    // A fatal failure in SetUp stops the test before its body runs, so no test runs without a CA
    // file.
    ASSERT_FALSE(pki.CAFile.empty()) << "openssl could not make certificates";
    // Each variable is set to null, so neither the machine's trust store nor a proxy takes part.
    // The first check needs this: with no store named, the forge's certificate must be refused.
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env.Set(name, nullptr);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  testing::TestPKI pki;
  EnvGuard env;
};

TEST_F(HTTPSTest, VerifiesAgainstTheNamedTrustStore) {
  FakeForge f({.CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
  ASSERT_TRUE(f.Running());
  f.On("/a", {{.Body = "over TLS"}});
  f.On("/b?x=1", {{.Status = 302, .Location = "{localhost}/b?x=2"}});
  f.On("/b?x=2", {{.Body = "by way of localhost"}});

  // No trust store is named yet, so this Get must fail on the certificate, with a message that
  // starts with the quoted URL.
  auto [none, untrusted] = HTTPClient(Seconds(10)).Get(f.URL() + "/a", "", kLimits);
  ASSERT_TRUE(untrusted);
  EXPECT_THAT(untrusted.Message(), StartsWith(Format("Get %q: ", f.URL() + "/a")));
  EXPECT_THAT(untrusted.Message(), HasSubstr("certificate"));

  // The trust store as a file, then as a hashed directory.
  const std::filesystem::path certs = dir / "certs";
  std::filesystem::create_directories(certs);
  std::filesystem::copy_file(pki.CAFile, certs / "ca.pem");
  // A directory store finds certificates by their hash-named links, which rehash creates; without
  // them SSL_CERT_DIR would not find ca.pem.
  ASSERT_EQ(std::system(("openssl rehash '" + certs.string() + "' >/dev/null 2>&1").c_str()), 0);
  const std::pair<const char*, std::string> stores[] = {{"SSL_CERT_FILE", pki.CAFile},
                                                        {"SSL_CERT_DIR", certs.string()}};
  for (const auto& [name, value] : stores) {
    SCOPED_TRACE(name);
    EnvGuard store;
    store.Set(name, value.c_str());
    // A new client is made after the variable is set, in each pass.
    HTTPClient http(Seconds(10));
    auto [resp, err] = http.Get(f.URL() + "/a", "", kLimits);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body, "over TLS");
    // The redirect reaches the same forge by the name localhost, so the certificate must verify
    // for that name as well as for the address.
    auto [moved, movedErr] = http.Get(f.URL() + "/b?x=1", "", kLimits);
    ASSERT_FALSE(movedErr) << movedErr.Message();
    EXPECT_EQ(moved.Body, "by way of localhost");
  }
}

// The authorization never drops to plain text, nor goes to another port;
// an upgrade keeps it only from port 80 to 443 (below).
TEST_F(HTTPSTest, AuthorizationStaysOnTheSchemeAndPortItStartedOn) {
  FakeForge tls({.CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
  FakeForge plain;
  ASSERT_TRUE(tls.Running());
  ASSERT_TRUE(plain.Running());
  // The CA is trusted for the whole test, so every TLS hop in the cases succeeds.
  env.Set("SSL_CERT_FILE", pki.CAFile.c_str());
  struct Case {
    std::string Name;
    FakeForge& From;
    std::string Location;
    FakeForge& To;
    bool WantSent;  // whether the request after the redirect carried it
  };
  // For example, "https to http": tls answers /a with a 302 to plain's /b, and plain must get /b
  // without the header.
  const Case cases[] = {
      {"https, same port", tls, "{base}/b", tls, true},
      {"https to http", tls, plain.URL() + "/b", plain, false},
      {"https to http by name", tls, plain.LocalhostURL() + "/b", plain, false},
      {"http to https on other ports", plain, tls.URL() + "/b", tls, false},
  };
  // One client serves every case, so the header must be kept or dropped per redirect and not
  // carried over from an earlier case.
  HTTPClient http(Seconds(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.From.On("/a", {{.Status = 302, .Location = c.Location}});
    c.To.On("/b", {{.Body = "arrived"}});
    // The forges are reused, and tls is both From and To, so the count taken now finds this case's
    // /a request at index fromBefore.
    const size_t fromBefore = c.From.Requests().size();
    auto [resp, err] = http.Get(c.From.URL() + "/a", "token s3cret", kLimits);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body, "arrived");
    const std::vector<testing::Request> from = c.From.Requests();
    ASSERT_GT(from.size(), fromBefore);
    // The first hop carried the header, so its absence after the redirect comes from the redirect.
    EXPECT_EQ(from[fromBefore].Header("Authorization"), "token s3cret");
    const std::vector<testing::Request> to = c.To.Requests();
    ASSERT_FALSE(to.empty());
    const testing::Request& after = to.back();
    EXPECT_EQ(after.Target, "/b");
    EXPECT_EQ(after.HasHeader("Authorization"), c.WantSent);
    // Clears /b on the target, which a later case may reuse.
    c.To.On("/b", {});
  }
}

// Brings up the loopback interface of a network namespace of its own, where
// ports 80 and 443 are free; false when the process may not have one.
bool privateLoopback() {
  // A new network namespace has only a loopback interface, and it is down; unshare fails without
  // the needed privilege.
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  // Copying at most IFNAMSIZ - 1 bytes keeps the final zero from the value-initialized ifr.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags and writes them back with IFF_UP added, so no other flag changes.
  bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return up;
}

// In a child process with its own loopback: chains between http on port 80
// and https on port 443, addressed without ports, each described by the
// Authorization headers the two requests carried.
std::string defaultPortChains(const testing::TestPKI& pki) {
  // This text is what the parent checks for before it skips.
  if (!privateLoopback()) return "no network namespace";
  FakeForge plain({.Port = 80});
  FakeForge tls({.CertFile = pki.CertFile, .KeyFile = pki.KeyFile, .Port = 443});
  if (!plain.Running() || !tls.Running()) return "cannot listen on ports 80 and 443";
  // Neither Location names port 443: the first has no port, and the second names 80 outright.
  plain.On("/a", {{.Status = 301, .Location = "https://127.0.0.1/b"}});
  tls.On("/b", {{.Body = "arrived"}});
  tls.On("/a", {{.Status = 302, .Location = "http://127.0.0.1:80/b"}});
  plain.On("/b", {{.Body = "arrived"}});
  struct Chain {
    std::string Base;
    FakeForge& From;
    FakeForge& To;
  };
  // The first chain upgrades from 80 to 443; the second drops from an explicit :443 to http on 80.
  const Chain chains[] = {{"http://127.0.0.1", plain, tls}, {"https://127.0.0.1:443", tls, plain}};
  std::string out;
  HTTPClient http(Seconds(10));
  for (const Chain& c : chains) {
    auto [resp, err] = http.Get(c.Base + "/a", "token s3cret", kLimits);
    if (err) return err.Message();
    out += Format("%s: %q then %q\n", c.Base, c.From.Requests().back().Header("Authorization"),
                  c.To.Requests().back().Header("Authorization"));
  }
  return out;
}

TEST_F(HTTPSTest, AuthorizationFollowsTheUpgradeFromPort80To443Only) {
  env.Set("SSL_CERT_FILE", pki.CAFile.c_str());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Only the child changes its namespace, so the parent keeps its network.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    const std::string report = defaultPortChains(pki);
    const bool written =
        write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // _exit skips the exit handlers and the test framework's end-of-run work, which belong to the
    // parent.
    _exit(written ? 0 : 1);
  }
  // With its write end closed, the parent's read returns 0 once the child exits.
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only a missing namespace skips the test; any other report, such as one about the ports, fails
  // the comparison below.
  if (report == "no network namespace") GTEST_SKIP() << "needs a network namespace of its own";
  // The upgrade chain carries the token on both requests. The drop from https to http carries it
  // only on the first; the second, with no header, shows as "".
  EXPECT_EQ(report,
            "http://127.0.0.1: \"token s3cret\" then \"token s3cret\"\n"
            "https://127.0.0.1:443: \"token s3cret\" then \"\"\n");
}

}  // namespace
}  // namespace base
