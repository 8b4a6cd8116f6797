// CurlRefusal on the codes the linked libcurl really answers with.
#include "base/curl_refusal.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

TEST(CurlRefusal, NamesAnOptionLibcurlDoesNotKnow) {
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(curl);
  // A number past every option of this libcurl stands for an option added
  // after it was built, as CURLOPT_PROTOCOLS_STR is to libcurl 7.84.
  const CURLoption unknown = static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 9999);
  const CURLcode rc = curl_easy_setopt(curl.get(), unknown, "http,https");
  ASSERT_EQ(rc, CURLE_UNKNOWN_OPTION);
  EXPECT_EQ(CurlRefusal(rc, "CURLOPT_PROTOCOLS_STR").Message(),
            "libcurl refused CURLOPT_PROTOCOLS_STR: An unknown option was passed in to libcurl");

  const CURLINFO unknownInfo = static_cast<CURLINFO>(CURLINFO_STRING + 9999);
  char* text = nullptr;
  const CURLcode infoRC = curl_easy_getinfo(curl.get(), unknownInfo, &text);
  ASSERT_NE(infoRC, CURLE_OK);
  EXPECT_EQ(CurlRefusal(infoRC, "CURLINFO_REDIRECT_URL").Message(),
            std::string("libcurl refused CURLINFO_REDIRECT_URL: ") + curl_easy_strerror(infoRC));
}

TEST(CurlRefusal, NothingForAnOptionSet) {
  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(curl);
  const CURLcode rc = curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  EXPECT_FALSE(CurlRefusal(rc, "CURLOPT_PROTOCOLS_STR"));
}

}  // namespace
}  // namespace base
