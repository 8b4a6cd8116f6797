// The doctor command's pieces that others reach: its option set and its
// checks, as lines and as a document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flags.h"

namespace runhound {

// One finding of doctor: Level "ok", "warn" or "FAIL"; Name the thing
// checked ("config", "server", "app task list", ...); Text what was found
// and, unless ok, what to do about it.
struct DoctorCheck {
  std::string Level;
  std::string Name;
  std::string Text;
};

OptionSet doctorOptions();  // json

// The checks as doctor prints them, one line each: "ok    config: ...".
std::string doctorLines(const std::vector<DoctorCheck>& checks);

// runhound doctor [REPO] [--json]: reads the configuration without writing
// it, builds its own client; 0 when no check failed, else 1.
int cmdDoctor(std::span<const std::string> args);

}  // namespace runhound
