// CurlRefusal: libcurl's result codes as failures that name what was asked.
#pragma once

#include <string_view>

#include "base/failure.h"

namespace base {

// No failure for 0 (CURLE_OK); otherwise "libcurl refused <what>: <libcurl's
// text for the code>", `what` naming the option set or the information
// asked for, as "CURLOPT_PROTOCOLS_STR". An older libcurl answers an option
// it does not know with such a code, and the request must then fail rather
// than run without it. The code is an int so that this header needs no
// curl.h.
Failure CurlRefusal(int code, std::string_view what);

}  // namespace base
