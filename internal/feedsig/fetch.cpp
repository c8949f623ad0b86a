#include "internal/feedsig/fetch.h"

namespace brisel::feedsig {

Result<lists::HTTPResponse> Get(const Context& ctx, const std::string& url, size_t maxBody, const Client& client) {
  const Context bounded = Context::WithTimeout(ctx, kFetchTimeout);
  lists::HTTPRequest req;
  req.URL = url;
  req.Timeout = kFetchTimeout;
  req.MaxBody = maxBody;
  req.CAFile = client.CAFile;
  return lists::httpGet(bounded, req);
}

}  // namespace brisel::feedsig
