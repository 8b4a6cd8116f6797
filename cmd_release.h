// The release command's text, apart from the command so that tests reach it.
#pragma once

#include <string>

#include "gitea/records.h"

namespace runhound {

// The release command's output for one release: the heading with the
// publication time in the local zone, then one line per asset.
std::string releaseText(const gitea::Release& release);

}  // namespace runhound
