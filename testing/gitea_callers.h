// What the tests of the waiting commands share: the callers the scripted
// Gitea is asked by (every version, anonymous and with a token) and the
// still-active progress lines.
#pragma once

#include <string>
#include <vector>

#include "testing/fake_gitea.h"

namespace testing {

struct Caller {
  testing::Gitea Version;
  std::string Token;
};

// Every version played, anonymous and with a token.
inline std::vector<Caller> everyCaller() {
  std::vector<Caller> out;
  for (testing::Gitea v :
       {testing::Gitea::k1_23, testing::Gitea::k1_24, testing::Gitea::k1_25OwnerOnly,
        testing::Gitea::k1_25, testing::Gitea::k1_26, testing::Gitea::k1_27}) {
    out.push_back({v, ""});
    out.push_back({v, "secret"});
  }
  return out;
}

// "1.25.4 (not the owner), token", for the trace of a case.
inline std::string name(const Caller& c) {
  return testing::GiteaVersionText(c.Version) +
         (c.Version == testing::Gitea::k1_25OwnerOnly ? " (not the owner)" : "") +
         (c.Token.empty() ? ", anonymous" : ", token");
}

// `polls` progress lines of wait for run `run` with `jobs` jobs.
inline std::string active(int run, int jobs, int polls) {
  std::string out;
  for (int i = 0; i < polls; ++i) {
    out += "runhound: run #" + std::to_string(run) + " still active (" + std::to_string(jobs) +
           " jobs), waiting...\n";
  }
  return out;
}

}  // namespace testing
