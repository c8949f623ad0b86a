#include "internal/guard/argon2id.h"

#include <argon2.h>

namespace brisel::guard {

Result<std::string> DeriveArgon2id(const Argon2idInput& in) {
  std::string out(in.key_length, '\0');
  // argon2_ctx takes non-const pointers but does not write through them
  // unless the clear flags are set (they are not).
  auto bytes = [](std::string_view s) {
    return reinterpret_cast<uint8_t*>(const_cast<char*>(s.empty() ? nullptr : s.data()));
  };
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = static_cast<uint32_t>(in.key_length);
  ctx.pwd = bytes(in.password);
  ctx.pwdlen = static_cast<uint32_t>(in.password.size());
  ctx.salt = bytes(in.salt);
  ctx.saltlen = static_cast<uint32_t>(in.salt.size());
  ctx.secret = bytes(in.secret);
  ctx.secretlen = static_cast<uint32_t>(in.secret.size());
  ctx.ad = bytes(in.associated_data);
  ctx.adlen = static_cast<uint32_t>(in.associated_data.size());
  ctx.t_cost = in.passes;
  ctx.m_cost = in.memory_kib;
  ctx.lanes = in.lanes;
  ctx.threads = in.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return Fail(Errorf("argon2id: {}", argon2_error_message(rc)));
  return out;
}

}  // namespace brisel::guard
