// runhound-forge: serves a scenario file on the loopback test forge.
//
//   runhound-forge [--port N] [--tls-cert FILE --tls-key FILE] [--stats FILE]
//                  SCENARIO.json
//
// The scenario maps request targets (path and query as sent) to a list of
// answers, given in turn and the last one repeating:
//
//   {"routes": {"/api/v1/repos/alice/app/releases?limit=1&page=1": [
//     {"status": 200, "json": [{"tag_name": "v1"}]}]}}
//
// Answer keys: status, reason, content_type, headers (object), body (text),
// json (any value, sent as its text), body_file (path relative to the
// scenario), big_body (a byte count of generated lines), gzip, location,
// delay_ms, stall_after, stall_ms, truncate_after, reset, chunked, generated
// (a byte count of generated lines made while sending, for huge bodies).
//
// Targets the scenario does not list answer 404, as the run routes do on
// Gitea before 1.25. With "run_routes": "owner-only" the repository-wide
// run and job lists (/api/v1/repos/OWNER/REPO/actions/runs and .../jobs)
// answer 403 instead, as Gitea 1.25 answers a token not of the owner.
// The base URL goes to the first line of standard output; the forge serves
// until SIGTERM or SIGINT. With --stats it then writes what it saw to FILE:
// {"connections": N, "requests": N, "body_bytes": N}.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace {

using nlohmann::json;

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// One answer from its JSON object; false with *err set on a bad value.
bool parseAnswer(const json& j, const std::string& dir, testing::Answer* a, std::string* err) {
  if (!j.is_object()) {
    *err = "an answer must be an object";
    return false;
  }
  a->Status = j.value("status", 200);
  a->Reason = j.value("reason", "");
  a->ContentType = j.value("content_type", a->ContentType);
  if (j.contains("headers")) {
    for (const auto& [key, value] : j["headers"].items()) {
      a->Headers.emplace_back(key, value.get<std::string>());
    }
  }
  a->Body = j.value("body", "");
  if (j.contains("json")) a->Body = j["json"].dump();
  if (j.contains("body_file")) {
    std::string path = j["body_file"].get<std::string>();
    if (!path.empty() && path[0] != '/') path = dir + "/" + path;
    if (!readFile(path, &a->Body)) {
      *err = "cannot read " + path;
      return false;
    }
  }
  if (j.contains("big_body")) a->Body = testing::BigBody(j["big_body"].get<size_t>());
  a->Gzip = j.value("gzip", false);
  a->Location = j.value("location", "");
  a->Delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  if (j.contains("stall_after")) a->StallAfter = j["stall_after"].get<size_t>();
  a->StallFor = std::chrono::milliseconds(j.value("stall_ms", 0));
  if (j.contains("truncate_after")) a->TruncateAfter = j["truncate_after"].get<size_t>();
  a->Chunked = j.value("chunked", false);
  a->Reset = j.value("reset", false);
  if (j.contains("generated")) a->Generated = j["generated"].get<size_t>();
  return true;
}

// A repository-wide run or job list: /api/v1/repos/OWNER/REPO/actions/runs
// or .../jobs, with or without a query.
bool ownerOnly(std::string_view target) {
  constexpr std::string_view kRepos = "/api/v1/repos/";
  if (!target.starts_with(kRepos)) return false;
  target.remove_prefix(kRepos.size());
  for (int segment = 0; segment < 2; ++segment) {
    const size_t slash = target.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    target.remove_prefix(slash + 1);
  }
  target = target.substr(0, target.find('?'));
  return target == "actions/runs" || target == "actions/jobs";
}

bool loadScenario(const std::string& path, testing::FakeForge* f, std::string* err) {
  std::string text;
  if (!readFile(path, &text)) {
    *err = "cannot read " + path;
    return false;
  }
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("routes") ||
      !doc["routes"].is_object()) {
    *err = path + ": want a JSON object with a \"routes\" object";
    return false;
  }
  if (doc.contains("run_routes")) {
    const json& mode = doc["run_routes"];
    if (!mode.is_string() || (mode != "missing" && mode != "owner-only")) {
      *err = path + ": \"run_routes\" is \"missing\" or \"owner-only\"";
      return false;
    }
    if (mode == "owner-only") {
      std::set<std::string> listed;
      for (const auto& [target, answers] : doc["routes"].items()) listed.insert(target);
      f->Serve([listed](const testing::Request& req) -> std::optional<testing::Answer> {
        if (listed.contains(req.Target) || !ownerOnly(req.Target)) return std::nullopt;
        return testing::GiteaError(403, "user should be the owner of the repo");
      });
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  try {
    for (const auto& [target, list] : doc["routes"].items()) {
      std::vector<testing::Answer> answers;
      for (const json& j : list.is_array() ? list : json::array({list})) {
        testing::Answer a;
        if (!parseAnswer(j, dir, &a, err)) return false;
        answers.push_back(std::move(a));
      }
      f->On(target, std::move(answers));
    }
  } catch (const json::exception& e) {
    *err = path + ": " + e.what();
    return false;
  }
  return true;
}

int usage() {
  std::cerr << "usage: runhound-forge [--port N] [--tls-cert FILE --tls-key "
               "FILE] [--stats FILE] SCENARIO.json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testing::Options options;
  std::string scenario, stats;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      options.Port = std::atoi(argv[++i]);
    } else if (arg == "--tls-cert" && hasValue) {
      options.CertFile = argv[++i];
    } else if (arg == "--tls-key" && hasValue) {
      options.KeyFile = argv[++i];
    } else if (arg == "--stats" && hasValue) {
      stats = argv[++i];
    } else if (scenario.empty() && !arg.starts_with("-")) {
      scenario = arg;
    } else {
      return usage();
    }
  }
  if (scenario.empty()) return usage();

  // The server's threads inherit this mask, so only sigwait sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testing::FakeForge f(options);
  if (!f.Running()) {
    std::cerr << "runhound-forge: cannot start the server\n";
    return 1;
  }
  std::string err;
  if (!loadScenario(scenario, &f, &err)) {
    std::cerr << "runhound-forge: " << err << "\n";
    return 1;
  }
  std::cout << f.URL() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  if (!stats.empty()) {
    const size_t requests = f.Requests().size(), connections = f.Connections();
    std::shared_ptr<const std::atomic<size_t>> bodyBytes = f.BodyBytesSent();
    std::ofstream out(stats);
    out << json{{"connections", connections},
                {"requests", requests},
                {"body_bytes", bodyBytes->load()}}
        << "\n";
    if (!out) {
      std::cerr << "runhound-forge: cannot write " << stats << "\n";
      return 1;
    }
  }
  return 0;
}
