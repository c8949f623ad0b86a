// brisel-crxpack KEY OUT FILE...: packs the files (each under its own file
// name) into the CRX3 package OUT, signed with the RSA key in KEY; a
// missing KEY is made first, so one build tree keeps one extension
// identifier. A release build passes its own key.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/crx/pack.h"

using namespace brisel;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "brisel-crxpack: %s\n", what.c_str());
  return 1;
}

Result<std::string> loadOrMakeKey(const std::string& path) {
  if (FileExists(path)) return ReadFile(path);
  auto key = crx::NewKey();
  if (!key) return key;
  if (Status st = WriteFileAtomic(path, *key, {.owner_only = true}); !st) return Fail(st.error());
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: brisel-crxpack KEY OUT FILE...");
  auto key = loadOrMakeKey(argv[1]);
  if (!key) return fail(key.error().Message());
  std::vector<crx::Member> members;
  for (int i = 3; i < argc; ++i) {
    auto data = ReadFile(argv[i]);
    if (!data) return fail(data.error().Message());
    members.emplace_back(BaseName(argv[i]), std::move(*data));
  }
  auto bytes = crx::Pack(members, *key);
  if (!bytes) return fail(bytes.error().Message());
  if (Status st = WriteFileAtomic(argv[2], *bytes); !st) return fail(st.error().Message());
  return 0;
}
