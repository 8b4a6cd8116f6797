// The runs command's table, apart from the command so that tests reach it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/records.h"

namespace runhound {

// base::Visible(text) when it is at most width bytes, else its first
// width - 1 bytes (never cutting a caret form or an escape apart) and "…".
std::string truncateWithEllipsis(std::string_view text, size_t width);
// The table cmdRuns prints for tasks (newest first), or its note for none.
std::string runsTable(const std::vector<gitea::Task>& tasks);

}  // namespace runhound
