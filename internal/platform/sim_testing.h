// A fresh simulated machine for one test: creates an empty machine root in a
// temporary folder, points BRISEL_SIM_ROOT at it for the life of the object,
// then restores the variable and removes the folder. Tests of any package
// use it so that no test touches another's machine.
// Thread safety: confined to the test's thread (it changes the environment).
#pragma once

#include <optional>
#include <string>

namespace brisel::platform {

// The machine root of the simulation: BRISEL_SIM_ROOT when set, else
// /var/lib/brisel-sim for root, else ~/.local/state/brisel-sim. Read afresh
// at each call. Only the simulation and its test helpers use it.
std::string SimRoot();

// The lock of a hive file in a profile folder (its canonical native path),
// which lives under the machine root; tests hold it to keep a hive in use.
std::string HiveLockPath(const std::string& hive_file);

class ScopedMachine {
 public:
  ScopedMachine();
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  // The machine root (an absolute native path).
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  std::optional<std::string> saved_;
};

}  // namespace brisel::platform
