// Placeholder until the HTTP client lands.
#include "gitea/client.h"

namespace gitea {

Client Client::New(std::string_view url, std::string owner, std::string token, Duration) {
  Client c;
  c.BaseURL = std::string(url);
  while (!c.BaseURL.empty() && c.BaseURL.back() == '/') c.BaseURL.pop_back();
  c.Owner = std::move(owner);
  c.Token = std::move(token);
  return c;
}

}  // namespace gitea
