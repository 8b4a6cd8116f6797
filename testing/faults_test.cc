// Faults injected by the loopback forge, and how the client (in-process) and
// the commands (the built binary) end on each: a clear failure, the right
// status, no crash, no hang, no memory that grows with what the server sends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gitea/client.h"
#include "gitea/client_test.h"
#include "gitea/records.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace {

using testing::Answer;
using testing::FakeForge;
using testing::Runhound;
using testing::RunResult;

constexpr char kTasks30[] = "/api/v1/repos/hound/app/actions/tasks?limit=30&page=1";
constexpr size_t kMiB = 1024 * 1024;

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A task list of `n` small tasks with IDs 1..n in rising order, so the
// client has to sort all of them.
std::string manyTasks(size_t n) {
  std::string out = "{\"workflow_runs\": [";
  for (size_t id = 1; id <= n; ++id) {
    if (id > 1) out += ',';
    out += "{\"id\":" + std::to_string(id) + ",\"run_number\":" + std::to_string(id) +
           ",\"name\":\"build\",\"status\":\"success\"}";
  }
  return out + "]}";
}

// Tasks 1 to n, oldest first, as manyTasks writes them.
std::vector<gitea::Task> manyTaskRecords(int64_t n) {
  std::vector<gitea::Task> out;
  for (int64_t id = 1; id <= n; ++id) {
    gitea::Task t;
    t.ID = id;
    t.RunNumber = id;
    t.Name = "build";
    t.Status = "success";
    out.push_back(std::move(t));
  }
  return out;
}

struct ClientFaultsTest : testing::Test {
  FakeForge forge;
  gitea::Client client = gitea::Client::New(forge.URL(), "hound", "");
};

TEST_F(ClientFaultsTest, BrokenTransfersEndInTransportFailures) {
  const std::string body = manyTasks(5000);
  const std::string zipped = testing::Gzip(body);
  struct Case {
    const char* Name;
    Answer Fault;
    std::string Want;  // inside the failure's message
  };
  const Case cases[] = {
      {"reset in the middle of the body",
       {.Body = body, .TruncateAfter = 100000, .Reset = true},
       "Connection reset by peer"},
      {"connection closed in the middle of the body",
       {.Body = body, .TruncateAfter = 100000},
       "transfer closed with " + std::to_string(body.size() - 100000) + " bytes remaining to read"},
      {"gzip body cut off with its connection",
       {.Body = body, .Gzip = true, .TruncateAfter = zipped.size() / 2},
       "transfer closed with"},
      {"gzip stream that ends early in a complete answer",
       {.Headers = {{"Content-Encoding", "gzip"}}, .Body = zipped.substr(0, zipped.size() / 2)},
       "\": unexpected EOF"},
      {"redirect loop",
       {.Status = 302, .Location = "{base}" + std::string(kTasks30)},
       "stopped after 10 redirects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kTasks30, {c.Fault});
    auto [tasks, err] = client.Tasks("app", 30);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.Want), std::string::npos) << err.Message();
    EXPECT_TRUE(tasks.empty());
  }
}

TEST_F(ClientFaultsTest, StallingBodyEndsAtTheClientsTimeout) {
  forge.On(kTasks30, {{.Body = manyTasks(100), .StallAfter = 10}});
  const gitea::Client hasty = gitea::Client::New(forge.URL(), "hound", "", base::Millis(200));
  const auto start = std::chrono::steady_clock::now();
  auto [tasks, err] = hasty.Tasks("app", 30);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("timed out"), std::string::npos) << err.Message();
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ClientFaults, RefusalWithAHugeBodyReadsOnlyItsExcerpt) {
  std::shared_ptr<const std::atomic<size_t>> sent;
  {
    FakeForge forge;
    sent = forge.BodyBytesSent();
    forge.On(kTasks30, {{.Status = 500, .Generated = 50 * 1000 * 1000}});
    const gitea::Client client = gitea::Client::New(forge.URL(), "hound", "");
    auto [tasks, err] = client.Tasks("app", 30);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "gitea answered 500 Internal Server Error: " + testing::BigBody(2048));
  }
  // The client hangs up after its excerpt; what the forge got out before
  // that is what the socket buffers held, not the body.
  EXPECT_LT(sent->load(), 20 * kMiB);
}

TEST(ClientFaults, HalfAGigabyteLogStreamsWholeInSmallPieces) {
  constexpr size_t kSize = size_t{512} << 20;
  std::shared_ptr<const std::atomic<size_t>> sent;
  {
    FakeForge forge;
    sent = forge.BodyBytesSent();
    forge.On("/hound/app/actions/runs/3/jobs/0/logs",
             {{.ContentType = "text/plain", .Generated = kSize}});
    const gitea::Client client = gitea::Client::New(forge.URL(), "hound", "");
    // Nothing is kept but a count and the last bytes: a client that held
    // the log before handing it on would show in the size of its pieces.
    size_t total = 0, largest = 0;
    std::string tail;
    const gitea::LogOutcome got = client.LogWeb("app", 3, 0, 5, [&](std::string_view bytes) {
      total += bytes.size();
      largest = std::max(largest, bytes.size());
      tail.append(bytes);
      if (tail.size() > 100) tail.erase(0, tail.size() - 100);
    });
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(total, kSize);
    EXPECT_EQ(got.Written, static_cast<int64_t>(kSize));
    EXPECT_LE(largest, kMiB);
    EXPECT_EQ(tail, testing::BigBodyPart(kSize - 100, 100));
  }
  EXPECT_EQ(sent->load(), kSize);
}

TEST(ClientFaults, LogTransferIsBoundedByItsStallNotByTheOverallTimeout) {
  // The overall time-out is shorter than the answer takes; the stall time
  // is longer than its one pause.
  const std::string body = testing::BigBody(200000);
  FakeForge forge;
  forge.On("/moving", {{.ContentType = "text/plain",
                        .Body = body,
                        .StallAfter = 1000,
                        .StallFor = std::chrono::milliseconds(800)}});
  forge.On("/stalled", {{.ContentType = "text/plain", .Body = body, .StallAfter = 1000}});
  const gitea::Client client =
      gitea::Client::New(forge.URL(), "hound", "", base::Millis(300), base::Millis(1500));
  struct Case {
    const char* Path;
    std::string Want;  // "" for the whole body
    size_t Written;
  };
  const Case cases[] = {
      {"/moving", "", body.size()},
      {"/stalled", "Get \"" + forge.URL() + "/stalled\": no data received for 1.5s", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::string got;
    base::BodySink sink{[](const base::Response&) { return base::Failure(); },
                        [&got](std::string_view bytes) {
                          got.append(bytes);
                          return base::Failure();
                        }};
    const auto start = std::chrono::steady_clock::now();
    const base::Failure err = gitea::ClientTestAccess::Stream(client, c.Path, sink).Err;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err.Message(), c.Want);
    EXPECT_EQ(got, body.substr(0, c.Written));
    if (!c.Want.empty()) {
      EXPECT_GE(took, std::chrono::milliseconds(1500));
      EXPECT_LT(took, std::chrono::seconds(10));
    }
  }
  // Any other request still has the overall time-out.
  forge.On(
      kTasks30,
      {{.Body = manyTasks(100), .StallAfter = 10, .StallFor = std::chrono::milliseconds(800)}});
  EXPECT_NE(client.Tasks("app", 30).Err.Message().find("timed out"), std::string::npos);
}

// Nesting has no limit: the reader keeps its own stack, so 200000 levels
// neither overflow the stack nor take a guard.
TEST_F(ClientFaultsTest, DeeplyNestedJSONReadsWithoutOverflowingTheStack) {
  const std::string deep = nested(200000);
  const std::string oneTask = "\"workflow_runs\": [{\"id\": 4}]";
  struct Case {
    const char* Name;
    std::string Body;
    std::string Want;  // the failure, or "" for the one task
  };
  const Case cases[] = {
      {"as the whole answer", deep, "cannot decode array at \"(top level)\": want an object"},
      {"as a task", "{\"workflow_runs\": [" + deep + "]}",
       "cannot decode array at \"workflow_runs[0]\": want an object"},
      {"in a key no record names", "{\"other\": " + deep + ", " + oneTask + "}", ""},
      {"unterminated", std::string(200000, '['),
       "invalid JSON: parse error at line 1, column 200001: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"brackets inside a string", "{\"x\": \"" + deep + "\", " + oneTask + "}", ""},
      {"after the first value", "{" + oneTask + "}" + deep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kTasks30, {{.Body = c.Body}});
    auto [tasks, err] = client.Tasks("app", 30);
    if (c.Want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0].ID, 4);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.Want);
    }
  }
}

TEST_F(ClientFaultsTest, HundredThousandTasksComeBackSorted) {
  // Served a page of 50 at a time, oldest first: 2,000 pages.
  testing::ServeGiteaTasks(forge, "hound", "app", manyTaskRecords(100000), testing::Gitea::k1_26);
  auto [all, err] = client.Tasks("app", 0);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(all.size(), 100000u);
  EXPECT_EQ(all.front().ID, 100000);
  EXPECT_EQ(all.back().ID, 1);
}

// text with each line feed written as ^J, as messages show it.
std::string caretLineFeeds(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("^J") : std::string(1, c);
  return out;
}

// The commands on the same faults: one line on standard error, status 1,
// nothing on standard output.
struct CommandFaultsTest : testing::Test {
  CommandFaultsTest() { rh.ConfigFor(forge.URL()); }
  FakeForge forge;
  Runhound rh;
};

TEST_F(CommandFaultsTest, RunsEndsWithOneMessageOnEveryFault) {
  const std::string get = "runhound: Get \"" + forge.URL() + kTasks30 + "\": ";
  const std::string zipped = testing::Gzip(manyTasks(100));
  struct Case {
    const char* Name;
    Answer Fault;
    std::string Want;  // the whole of standard error
  };
  const Case cases[] = {
      {"reset",
       {.Body = testing::BigBody(100000), .TruncateAfter = 5000, .Reset = true},
       get + "Recv failure: Connection reset by peer\n"},
      {"redirect loop",
       {.Status = 302, .Location = "{base}" + std::string(kTasks30)},
       get + "stopped after 10 redirects\n"},
      {"huge refusal",
       {.Status = 503, .Generated = 50 * 1000 * 1000},
       // One line: the excerpt's line feeds are shown as ^J.
       "runhound: gitea answered 503 Service Unavailable: " +
           caretLineFeeds(testing::BigBody(2048)) + "\n"},
      {"gzip stream that ends early",
       {.Headers = {{"Content-Encoding", "gzip"}}, .Body = zipped.substr(0, zipped.size() / 2)},
       get + "unexpected EOF\n"},
      {"deep JSON",
       {.Body = nested(200000)},
       "runhound: cannot decode array at \"(top level)\": want an object\n"},
      {"10 MB of garbage", {.Body = std::string(10 * 1000 * 1000, '{')}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kTasks30, {c.Fault});
    const RunResult r = rh.Run({"runs", "app", "--limit", "30"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    if (c.Want.empty()) {
      EXPECT_TRUE(r.Err.starts_with("runhound: invalid JSON: ")) << r.Err;
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    } else {
      EXPECT_EQ(r.Err, c.Want);
    }
  }
}

TEST_F(CommandFaultsTest, RunsPrintsAHundredThousandRows) {
  // A limit of 0 reads every page the server counts.
  testing::ServeGiteaTasks(forge, "hound", "app", manyTaskRecords(100000), testing::Gitea::k1_26);
  const RunResult r = rh.Run({"runs", "app", "--limit", "0"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 100001);
  EXPECT_TRUE(r.Out.find("\n100000 ") != std::string::npos);
  EXPECT_TRUE(r.Out.ends_with("\n1      build              success                            \n"))
      << r.Out.substr(r.Out.size() - 200);
}

// A resolver that never answers: the C library waits out its time-outs and
// retries (here 30 s and five tries, glibc's most) before it gives up on the
// name. The budget of a wait bounds that wait too: it ends at its time-out,
// not the resolver's. Runs where unprivileged namespaces are allowed.
TEST(CommandFaults, BudgetBoundsANameTheResolverNeverAnswers) {
  Runhound rh;
  rh.ConfigFor("http://gitea.example:3000");
  rh.Env.push_back("RES_OPTIONS=timeout:30 attempts:5");
  const RunResult r =
      rh.RunVia({SILENT_DNS_BINARY}, {"wait", "app", "--timeout", "2s"}, /*timeoutSeconds=*/30);
  if (r.Status == 77) GTEST_SKIP() << r.Err;
  EXPECT_EQ(r.Err, "runhound: timeout — no answer from gitea within 2s\n");
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "");
}

// A configuration that cannot be read keeps the defaults and says nothing;
// it is neither replaced nor reported as created.
TEST(ConfigFaults, UnreadableConfigurationKeepsTheDefaultsSilently) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads a file of mode 000 anyway; "
                    "ConfigFaults.ConfigurationThatFailsToReadKeepsTheDefaults covers the "
                    "failed read";
  }
  Runhound rh;
  rh.Config("{\"url\": \"http://127.0.0.1:9\"}\n");
  ASSERT_EQ(chmod(rh.ConfigPath().c_str(), 0), 0);
  const RunResult r = rh.Run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  struct stat st {};
  ASSERT_EQ(stat(rh.ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0u);
  chmod(rh.ConfigPath().c_str(), 0600);
}

TEST(ConfigFaults, ConfigurationThatFailsToReadKeepsTheDefaults) {
  // Opening works for everyone, root included, but reading fails (EIO):
  // address 0 of the process is never mapped.
  Runhound rh;
  rh.Env.push_back("RUNHOUND_CONFIG=/proc/self/mem");
  const RunResult r = rh.Run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Out.starts_with("runhound ")) << r.Out;
}

// Address-sanitized builds reserve terabytes of address space up front, so
// there the memory bound of a child is ASan's own allocation limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A configuration path that is no regular file: a FIFO nobody writes, a
// device that never ends. Opening the one would block and reading the other
// would take all memory, so each run is bounded in time and memory, and a
// regression fails instead of hanging or exhausting the machine.
TEST(ConfigFaults, PathThatIsNoRegularFileIsNeitherReadNorWritten) {
  testing::ScratchDir dir;
  const std::string fifo = dir.Path() + "/config.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* Name;
    std::string Path;
    mode_t Type;
  };
  const Case cases[] = {{"fifo", fifo, S_IFIFO}, {"endless device", "/dev/zero", S_IFCHR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Runhound rh;
    rh.Env.push_back("RUNHOUND_CONFIG=" + c.Path);
    rh.Env.push_back("ASAN_OPTIONS=max_allocation_size_mb=64");
    std::vector<std::string> bound;
    if (!kAddressSanitizer) bound = {"prlimit", "--as=" + std::to_string(1024 * kMiB), "--"};
    const RunResult r = rh.RunVia(bound, {"version"}, 10);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(r.Out.starts_with("runhound ")) << r.Out;
    struct stat st {};
    ASSERT_EQ(stat(c.Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.Type);
  }
}

}  // namespace
