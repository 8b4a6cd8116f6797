// Byte ranges of a log answer: the Content-Range a server gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gitea {

// A Content-Range value: "bytes <first>-<last>/<size>", or of a 416
// "bytes */<size>" (First and Last -1). The size may be "*" only with a
// range (Size -1).
struct ContentRange {
  int64_t First = -1;
  int64_t Last = -1;
  int64_t Size = -1;
};
// nullopt for any other form. Go's ServeContent writes an empty log's
// suffix range as "bytes 0--1/0", read as First 0, Last -1, Size 0.
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace gitea
