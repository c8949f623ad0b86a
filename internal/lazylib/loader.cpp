#include "internal/lazylib/loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "internal/base/log.h"

namespace brisel::lazylib {

namespace {

// Handles by soname; a failed open is kept as null so it is tried (and
// said) once.
struct Handles {
  std::mutex mu;
  std::map<std::string, void*> open;
};
Handles& handles() {
  static Handles h;
  return h;
}

}  // namespace

void* Library::Handle() const {
  Handles& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.open.find(soname_);
  if (it != h.open.end()) return it->second;
  void* handle = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    log::Error("a shared library could not be loaded", {{"library", soname_}, {"err", why ? why : ""}});
  }
  h.open.emplace(soname_, handle);
  return handle;
}

bool Library::Loaded() const {
  void* h = ::dlopen(soname_, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  ::dlclose(h);
  return true;
}

void* Library::Find(const char* name) const {
  void* h = Handle();
  return h == nullptr ? nullptr : ::dlsym(h, name);
}

}  // namespace brisel::lazylib
