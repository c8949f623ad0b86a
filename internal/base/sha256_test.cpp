#include "internal/base/sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace brisel {
namespace {

std::string hex(const Sha256Sum& s) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// The standard's test vectors, whole and fed in uneven pieces.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in.substr(0, 20));
    EXPECT_EQ(hex(Sha256Of(tc.in)), tc.want);
    Sha256 h;
    for (size_t at = 0, step = 1; at < tc.in.size(); at += step, step = step * 3 + 1) {
      h.Update(std::string_view(tc.in).substr(at, step));
    }
    EXPECT_EQ(hex(h.Sum()), tc.want);
  }
}

}  // namespace
}  // namespace brisel
