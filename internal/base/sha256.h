// SHA-256, through OpenSSL's direct digest functions rather than its
// provider machinery: the engine hashes its settings file and its lists at
// every start, and the first digest fetched through the providers sets all
// of them up, mapping about 1.6 MiB more of libcrypto for the life of the
// process. The direct functions run the same code on the bytes.
// Thread safety: a Sha256 is used by one thread at a time; Sha256Of is
// safe for concurrent use.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

using Sha256Sum = std::array<uint8_t, 32>;

// A digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // The digest of everything fed; the object is spent after it.
  Sha256Sum Sum();

 private:
  SHA256_CTX ctx_;
};

// The digest of data.
Sha256Sum Sha256Of(std::string_view data);
// The digest of data as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);

}  // namespace brisel
