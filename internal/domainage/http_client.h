// A small HTTPS GET client over libcurl for the registration lookups: one
// request at a time per call, HTTPS only (redirects too), a time-out for the
// whole request, cancellation by Context, and a cap on the body kept.
// Thread safety: safe for concurrent use; each Get uses its own handle.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::domainage {

struct HttpOptions {
  // Limit on one whole request, from connecting to the last byte. Default 15 s.
  Duration timeout = Second * 15;
  // Tests only: a PEM file of certificates trusted instead of the system's
  // store (the test's own CA). Empty (the default): the system store.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;     // the HTTP status of the final answer
  std::string body;    // at most max_body bytes; only kept for status 200
  bool cut = false;    // the body was longer than max_body
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions opts = {});

  // GETs url with the given header lines ("Accept: ..."), following at most
  // five redirects, HTTPS only. A status other than 200 comes back with an
  // empty body and no error. Errors: a transport failure,
  // "Get {:?}: <reason>"; the context ending, "Get {:?}: <ErrCanceled or
  // ErrDeadlineExceeded>".
  [[nodiscard]] Result<HttpResponse> Get(const Context& ctx, const std::string& url,
                                         const std::vector<std::string>& headers,
                                         size_t max_body) const;

 private:
  HttpOptions opts_;
};

}  // namespace brisel::domainage
