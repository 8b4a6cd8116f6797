// Gzip: data compressed as a gzip stream, for tests and fuzz targets that
// feed the client's decoder.
#pragma once

#include <string>
#include <string_view>

namespace testing {

// `data` as one gzip member made by zlib, or "" when zlib fails.
std::string Gzip(std::string_view data);

}  // namespace testing
