#include "internal/publicsuffix/publicsuffix.h"

#include <libpsl.h>

#include <cstring>
#include <string>

#include "internal/base/log.h"

namespace brisel::publicsuffix {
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

// libpsl wants a terminated string; host names fit a stack buffer, so the
// look-ups (asked per request by the ad filter) allocate nothing.
class CText {
 public:
  explicit CText(std::string_view s) {
    if (s.size() < sizeof(buf_)) {
      std::memcpy(buf_, s.data(), s.size());
      buf_[s.size()] = '\0';
      p_ = buf_;
    } else {
      long_.assign(s);
      p_ = long_.c_str();
    }
  }
  const char* get() const { return p_; }

 private:
  char buf_[256];
  std::string long_;
  const char* p_;
};

std::string_view LastLabel(std::string_view host) {
  size_t dot = host.rfind('.');
  return host.substr(dot == std::string_view::npos ? 0 : dot + 1);
}

}  // namespace

Suffix Lookup(std::string_view host) {
  if (host.empty()) return {};
  const psl_ctx_t* list = List();
  CText c(host);
  const char* s = list ? psl_unregistrable_domain(list, c.get()) : nullptr;
  if (s == nullptr) return {LastLabel(host), false};
  std::string_view text = host.substr(static_cast<size_t>(s - c.get()));
  bool icann = psl_is_public_suffix2(list, s, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
  return {text, icann};
}

std::string_view Icann(std::string_view host) {
  Suffix sx = Lookup(host);
  const psl_ctx_t* list = List();
  if (sx.icann || list == nullptr || sx.text.empty()) return sx.text;
  // The longest suffix the ICANN section (or its "*" rule) names: walk the
  // candidates beneath the private suffix from the longest.
  std::string_view rest = sx.text;
  while (true) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return rest;
    rest.remove_prefix(dot + 1);
    CText c(rest);
    if (psl_is_public_suffix2(list, c.get(), PSL_TYPE_ICANN) != 0) {
      return host.substr(host.size() - rest.size());
    }
  }
}

std::string_view Registrable(std::string_view host, bool icannOnly) {
  std::string_view suffix = icannOnly ? Icann(host) : Lookup(host).text;
  if (suffix.empty() || suffix.size() >= host.size()) return {};
  size_t end = host.size() - suffix.size() - 1;
  if (host[end] != '.' || end == 0) return {};
  size_t dot = host.rfind('.', end - 1);
  return host.substr(dot == std::string_view::npos ? 0 : dot + 1);
}

}  // namespace brisel::publicsuffix
