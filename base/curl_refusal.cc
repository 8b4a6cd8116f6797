// CurlRefusal: a libcurl result code and what it answered, as one failure.
#include "base/curl_refusal.h"

#include <curl/curl.h>

#include "base/format.h"

namespace base {

Failure CurlRefusal(int code, std::string_view what) {
  if (code == CURLE_OK) return {};
  return Failf("libcurl refused %s: %s", what, curl_easy_strerror(static_cast<CURLcode>(code)));
}

}  // namespace base
