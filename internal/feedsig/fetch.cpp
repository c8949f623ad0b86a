#include "internal/feedsig/fetch.h"

namespace brisel::feedsig {

Result<download::HTTPResponse> Get(const Context& ctx, const std::string& url, size_t maxBody, const Client& client) {
  const Context bounded = Context::WithTimeout(ctx, kFetchTimeout);
  download::HTTPRequest req;
  req.URL = url;
  req.Timeout = kFetchTimeout;
  req.MaxBody = maxBody;
  req.CAFile = client.CAFile;
  return download::httpGet(bounded, req);
}

}  // namespace brisel::feedsig
