// Client: construction, the one request every operation makes, refusals as
// failures, and path segments.
#include "gitea/client.h"

#include "base/format.h"
#include "base/http.h"
#include "base/origin.h"
#include "base/text.h"

namespace gitea {

Client Client::New(std::string_view url, std::string owner, std::string token, Duration timeout) {
  while (url.ends_with('/')) url.remove_suffix(1);
  Client c;
  c.BaseURL = std::string(url);
  c.Owner = std::move(owner);
  c.Token = std::move(token);
  c.HTTPClient = std::make_shared<::gitea::HTTPClient>(timeout);
  return c;
}

void Client::SetBudget(Duration left) const { HTTPClient->SetBudget(left); }

bool Client::BudgetSpent() const { return HTTPClient->BudgetSpent(); }

Result<Response> Client::get(std::string_view path, size_t limit) const {
  // A line end in the token or the URL would add lines to the request's
  // header; such a value is refused before anything is sent, and the token
  // is never shown.
  if (HasControl(Token)) {
    return {{}, Failure::New("token in the configuration contains a control character")};
  }
  if (HasControl(BaseURL)) {
    return {{},
            Failf("url %q in the configuration contains a control character", RedactURL(BaseURL))};
  }
  auto [resp, err] = HTTPClient->Get(BaseURL + std::string(path), Token, BodyLimits{limit});
  if (err) return {{}, err};
  if (resp.Status == 404) {
    return {{}, Failure::New("not found (private repo without token in the config?)")};
  }
  if (resp.Status < 300) return {std::move(resp), {}};
  return {{}, Failf("gitea answered %s: %s", resp.StatusLine, TrimSpace(resp.Body))};
}

std::string PathEscape(std::string_view segment) {
  constexpr std::string_view kPass = "-_.~$&+:=@";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (alnum || kPass.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace gitea
