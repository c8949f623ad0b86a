// -commands: the everyday commands table, printed for a person at an
// administrator terminal.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::svc {

// The everyday commands, each topic aligned by itself.
std::string everydayText();
[[nodiscard]] Status runCommands();

}  // namespace brisel::svc
