// The identity a test gives a root process of the simulated machine: a
// person's standard-user or administrator account whose window runs without
// elevation. It lives in the environment, so ordinary children inherit it
// and an elevated start drops it. Internal to the platform layer and its
// script.
// Thread safety: read-only after the script set it (setenv is not safe while
// other threads read the environment, so tests set it before starting any).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brisel::platform::sim {

inline constexpr const char* kIdentityEnv = "BRISEL_SIM_TOKEN";
// The relative id of the person's account (a second local account).
inline constexpr uint32_t kPersonRid = 1001;

struct Person {
  bool administrator = false;  // in Administrators, the window not elevated
  std::string name;
};

// The scripted person of this process; none for a process that is not
// root (its own account is real) or has no identity scripted.
std::optional<Person> ScriptedPerson();

}  // namespace brisel::platform::sim
