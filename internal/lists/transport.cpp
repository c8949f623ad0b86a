// An address as errors and logs show it.
#include "internal/lists/transport.h"

namespace brisel::lists {

std::string ShownAddress(std::string_view url) {
  // The fragment and the query go first: a '@' or '/' inside them says
  // nothing of where the host starts.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t path = url.find('/', start);
  const std::string_view authority = url.substr(start, path == std::string_view::npos ? path : path - start);
  const size_t at = authority.rfind('@');
  std::string shown(url.substr(0, start));
  shown += at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (path != std::string_view::npos) shown += url.substr(path);
  return shown;
}

}  // namespace brisel::lists
