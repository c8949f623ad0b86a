#include "internal/lookalike/suffix.h"

#include <libpsl.h>

#include "internal/base/log.h"

namespace brisel::lookalike {
namespace {

// Debian's publicsuffix package: the compiled form first, the text form as
// a fallback, and the copy built into libpsl when neither can be read.
const psl_ctx_t* List() {
  static const psl_ctx_t* const list = [] {
    for (const char* path : {"/usr/share/publicsuffix/public_suffix_list.dafsa",
                             "/usr/share/publicsuffix/public_suffix_list.dat"}) {
      if (psl_ctx_t* p = psl_load_file(path)) return static_cast<const psl_ctx_t*>(p);
    }
    const psl_ctx_t* p = psl_builtin();
    if (p == nullptr) log::Warn("the public-suffix list could not be loaded");
    return p;
  }();
  return list;
}

}  // namespace

Suffix PublicSuffix(const std::string& host) {
  if (host.empty()) return {};
  const psl_ctx_t* list = List();
  const char* s = list ? psl_unregistrable_domain(list, host.c_str()) : nullptr;
  if (s == nullptr) {
    // No list (or a name it refuses): treat the last label as an unknown
    // top-level name.
    size_t dot = host.rfind('.');
    return {std::string_view(host).substr(dot == std::string::npos ? 0 : dot + 1), false};
  }
  std::string_view text(s);
  bool icann = psl_is_public_suffix2(list, s, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
  return {text, icann};
}

}  // namespace brisel::lookalike
