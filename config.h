// Pieces of the configuration code that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "runhound.h"

namespace runhound {

// The path in lexical clean form ("" gives ".").
std::string cleanPath(std::string_view path);
// The file's text for a configuration, as first use writes it.
std::string encodeConfig(const config& c);
// Lays the JSON text over *c; problems are ignored silently.
void decodeConfig(std::string_view text, config* c);

}  // namespace runhound
