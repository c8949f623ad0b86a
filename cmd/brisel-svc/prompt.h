// Asking the person at the console for a secret without echoing it.
// Thread safety: confined to the main thread (it changes the terminal).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::svc {

// Prints the prompt on standard error and reads one line from standard
// input, with echo off while standard input is a terminal. The line ends
// are cut. Error: "reading the answer: <cause>" when nothing can be read.
[[nodiscard]] Result<std::string> promptHidden(std::string_view prompt);

}  // namespace brisel::svc
