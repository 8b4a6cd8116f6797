// The scripted Gitea's documents against Gitea's own API definitions: every
// key of every object it serves on a route runhound reads is a property of the
// definition that version's swagger gives the route's answer. The table,
// testing/data/gitea_definitions.json, is made by scripts/gitea_definitions.py
// from each tag's templates/swagger/v1_json.tmpl.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace testing {
namespace {

using nlohmann::json;

json loadTable() {
  std::ifstream in(FORGE_DATA "/gitea_definitions.json");
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/', 1);
    out.push_back(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
  }
  return out;
}

// The route of the definitions, as "/repos/{owner}/{repo}/actions/runs/{run}",
// that an API target such as "/api/v1/repos/o/r/actions/runs/40?x=1" asks;
// "" when no version's table has a route of its shape.
std::string routeOf(std::string_view target, const json& table) {
  constexpr std::string_view kAPI = "/api/v1";
  if (!target.starts_with(kAPI)) return "";
  const std::vector<std::string_view> asked =
      segments(target.substr(kAPI.size(), target.find('?') - kAPI.size()));
  for (const auto& [version, tables] : table.items()) {
    for (const auto& [route, definition] : tables["routes"].items()) {
      const std::vector<std::string_view> shape = segments(route);
      bool same = shape.size() == asked.size();
      for (size_t i = 0; same && i < shape.size(); ++i) {
        same = shape[i] == asked[i] || shape[i].starts_with("/{");
      }
      if (same) return route;
    }
  }
  return "";
}

// Checks documents against the definitions of one version, collecting a
// fault for each key a definition lacks.
class Checker {
 public:
  Checker(const json& table, std::string version)
      : tables_(table.value(version, json::object())), version_(std::move(version)) {}

  bool Tabled() const { return tables_.contains("routes"); }
  bool HasRoute(const std::string& route) const { return tables_["routes"].contains(route); }

  // `doc`, the answer to `target` (of `route`), as the route's definition has it.
  void Answer(const std::string& target, const std::string& route, const json& doc) {
    std::string definition = tables_["routes"][route];
    if (!definition.ends_with("[]")) return object(definition, doc, target);
    definition.resize(definition.size() - 2);
    if (!doc.is_array()) return fault(target + ": not an array of " + definition);
    for (const json& element : doc) object(definition, element, target + " []");
  }

  void Fault(const std::string& text) { fault(text); }
  // Each once, however many objects share it.
  const std::set<std::string>& Faults() const { return faults_; }

 private:
  void fault(const std::string& text) { faults_.insert(version_ + ": " + text); }

  void object(const std::string& definition, const json& doc, const std::string& where) {
    if (!doc.is_object()) return fault(where + ": not an object, as " + definition + " is");
    if (!tables_["definitions"].contains(definition)) {
      return fault(definition + " is not tabled (" + where + ")");
    }
    const json& properties = tables_["definitions"][definition];
    const std::set<std::string> names(properties.begin(), properties.end());
    for (const auto& [key, value] : doc.items()) {
      if (!names.contains(key)) {
        fault(definition + " has no property \"" + key + "\" (" + where + ")");
        continue;
      }
      std::vector<const json*> nested;
      if (value.is_object()) nested.push_back(&value);
      if (value.is_array()) {
        for (const json& element : value) {
          if (element.is_object()) nested.push_back(&element);
        }
      }
      if (nested.empty()) continue;
      const std::string of = tables_["refs"].value(definition + "." + key, "");
      if (!tables_["definitions"].contains(of)) {
        fault(definition + "." + key + " holds an object of no tabled definition (" + where + ")");
        continue;
      }
      for (const json* n : nested) object(of, *n, where + " " + key);
    }
  }

  json tables_;
  std::string version_;
  std::set<std::string> faults_;
};

std::string lines(const std::set<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

const std::string kSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
const std::string kOtherSHA = "9f0e1d2c3b4a5f6e7d8c1a5b47e9f2d0c6a18eb3";

// Runs whose jobs are in every state, so that every key the scripted Gitea
// writes (a conclusion, a runner, steps) shows up somewhere.
std::vector<GiteaRun> scenario() {
  GiteaJob lint = Done(85, "lint", "failure", 503);
  lint.ContinueOnError = true;
  return {{.ID = 40,
           .Number = 7,
           .Title = "Add the widget",
           .Jobs = {Done(81, "build", "success", 501), Running(82, "test", 502),
                    Queued(83, "deploy"), Held(84, "notify"), lint, Done(86, "docs", "skipped", 0),
                    Rerun(Done(87, "e2e", "cancelled", 505), {{504, "failure"}})}},
          {.ID = 41,
           .Number = 8,
           .Title = "Fix the gadget",
           .Jobs = {Done(88, "build", "success", 506)},
           .HeadSHA = kOtherSHA,
           .Event = "pull_request"},
          {.ID = 42, .Number = 9, .Title = "Nothing to do"}};
}

// The Gitea versions played, each checked against its own definitions. A
// Forgejo flavour is not listed: the table holds Gitea's definitions only,
// and Forgejo's would need their own table from Forgejo's swagger.
constexpr Gitea kVersions[] = {Gitea::k1_23, Gitea::k1_24, Gitea::k1_25OwnerOnly,
                               Gitea::k1_25, Gitea::k1_26, Gitea::k1_27};

TEST(GiteaDefinitions, ScriptedGiteaWritesOnlyTheirProperties) {
  const json table = loadTable();
  ASSERT_TRUE(table.is_object()) << "testing/data/gitea_definitions.json is not JSON";
  const std::string api = "/api/v1/repos/hound/app";
  const std::string targets[] = {
      "/api/v1/version",
      "/api/v1/user",
      api + "/actions/tasks?limit=50&page=1",
      api + "/actions/runs?limit=50&page=1",
      api + "/actions/runs?head_sha=" + kSHA + "&limit=50&page=1",
      api + "/actions/runs/40",
      api + "/actions/runs/41",
      api + "/actions/runs/42",
      api + "/actions/runs/40/jobs?limit=50&page=1",
      api + "/actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1",
      api + "/actions/jobs?limit=50&page=1",
      api + "/commits/" + kSHA + "/statuses?limit=50&page=1",
      api + "/commits/" + kOtherSHA + "/statuses?limit=50&page=1",
      api + "/releases?limit=30&page=1",
      api + "/releases/tags/v1.2.0",
      api + "/pulls/5",
      "/api/v1/user/actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1",
      "/api/v1/orgs/hound/actions/jobs?status=queued&status=waiting&status=in_progress&limit=50"
      "&page=1",
  };
  const gitea::Release release{"v1.2.0",
                               "Spring",
                               base::Time::FromUnix(1714557600),
                               {{"app.tar.gz", 2048, "https://git.example/d/app.tar.gz"}}};
  const std::string list = ReleasesJSON({release});
  for (const Gitea v : kVersions) {
    const std::string version = GiteaVersionText(v);
    SCOPED_TRACE(version);
    Checker check(table, version);
    ASSERT_TRUE(check.Tabled()) << "no definitions tabled for " << version;
    FakeForge f;
    ASSERT_TRUE(f.Running());
    ServeGiteaPulls(f, "hound", "app", {scenario()}, {{{5, kSHA}}}, v);
    // The owner-wide lists: "hound" an organisation, the token its owner's,
    // who owns a repository of its own.
    ServeGitea(f, "ann", "tool", {scenario()}, v);
    ServeGiteaOwner(f, {.Name = "hound", .Organisation = true, .Owners = {"ann"}});
    ServeGiteaToken(f, "t", "ann");
    // Releases are the forge's own routes: served as the release tests serve them.
    f.On(api + "/releases?limit=30&page=1", {{.Body = list}});
    f.On(api + "/releases/tags/v1.2.0", {{.Body = list.substr(1, list.size() - 2)}});
    httplib::Client c("127.0.0.1", f.Port());
    c.set_default_headers({{"Authorization", "token t"}});
    for (const std::string& target : targets) {
      const std::string route = routeOf(target, table);
      ASSERT_FALSE(route.empty()) << target;
      httplib::Result r = c.Get(target);
      ASSERT_TRUE(r) << target;
      if (!check.HasRoute(route)) {
        if (r->status == 200) check.Fault(target + ": answered, but the version has no " + route);
        continue;
      }
      // 1.25 keeps the repository-wide lists to the owner: a token of
      // another is refused.
      const bool refused = v == Gitea::k1_25OwnerOnly && r->status == 403 &&
                           (route.ends_with("/actions/runs") || route.ends_with("/actions/jobs"));
      if (refused) continue;
      if (r->status != 200) {
        check.Fault(target + ": answered " + std::to_string(r->status));
        continue;
      }
      const json doc = json::parse(r->body, nullptr, false);
      if (doc.is_discarded()) {
        check.Fault(target + ": not JSON");
        continue;
      }
      check.Answer(target, route, doc);
    }
    EXPECT_TRUE(check.Faults().empty()) << lines(check.Faults());
  }
}

// The scenarios the forge executable serves (the demo's, the sample's) are
// written by hand in the shapes of Gitea 1.25 with the owner's token.
TEST(GiteaDefinitions, ScenarioFilesWriteOnlyTheirProperties) {
  const json table = loadTable();
  ASSERT_TRUE(table.is_object()) << "testing/data/gitea_definitions.json is not JSON";
  for (const char* name : {"demo.json", "sample_scenario.json"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(FORGE_DATA "/") + name);
    const json scenario = json::parse(in, nullptr, false);
    ASSERT_TRUE(scenario.is_object());
    Checker check(table, "1.25.4");
    size_t checked = 0;
    for (const auto& [target, answers] : scenario["routes"].items()) {
      for (const json& answer : answers) {
        if (!answer.contains("json") || answer.value("status", 200) != 200) continue;
        const std::string route = routeOf(target, table);
        if (route.empty() || !check.HasRoute(route)) {
          check.Fault(target + ": a JSON answer on a route of no definition");
          continue;
        }
        check.Answer(target, route, answer["json"]);
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
    EXPECT_TRUE(check.Faults().empty()) << lines(check.Faults());
  }
}

}  // namespace
}  // namespace testing
